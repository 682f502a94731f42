// The framework's "path" command group: text operations on POSIX paths, which never look at
// the file system, and the base directories of the user and of the application.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core_groups.hpp"
#include "framework/app.hpp"
#include "plugins/path/base_dirs.hpp"

namespace framework {
namespace {

// Keeps a lone "/" so the root stays the root.
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Purely textual: "/a/./b/../../../c/" → "/c/", "../a/.." → "..", "a/.." → ".". Empty and "."
// segments vanish, ".." removes the previous real segment, and a trailing slash survives unless
// the result is the root.
std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The <= lets the last segment, which has no slash after it, be read; end is then the size and
    // start moves past it, ending the loop.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." after a kept ".." cannot cancel it, so relative paths keep their leading
            // climbs.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            // Above the root is the root itself.
            if (absolute) continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    if (out.empty()) return ".";
    if (trailing && out != "/") out += '/';
    return out;
}

// Joins the non-empty pieces with slashes and then normalizes; an absolute piece does not restart
// the path, so ["a", "/b"] → "a/b", and all pieces empty gives ".".
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += path;
    }
    return normalize(joined);
}

// "/a/b/" → "/a", "a" → ".", "/a" and "/" → "/", "a//b" → "a".
std::string dirname(std::string_view path) {
    path = without_trailing_slashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    const auto parent = without_trailing_slashes(path.substr(0, slash));
    return parent.empty() ? "/" : std::string(parent);
}

// The extension is cut only when something is left: basename("a.txt", ".txt") is "a",
// basename(".txt", ".txt") stays ".txt"; the root gives "".
std::string basename(std::string_view path, std::string_view ext = {}) {
    path = without_trailing_slashes(path);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext))
        name.remove_suffix(ext.size());
    return std::string(name);
}

// Without the dot; a leading dot starts a hidden name, not an extension.
std::string extname(std::string_view path) {
    const std::string name = basename(path);
    const auto dot = name.rfind('.');
    // "archive.tar.gz" → "gz", ".bashrc" → "", and "a." → "" since nothing follows the dot.
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

// The paths joined from the right until one is absolute, below the working directory when none
// is.
std::expected<std::string, std::string> resolve(const std::vector<std::string>& paths) {
    std::string resolved;
    // ["/a", "b", "../c"]: "../c", then "b/../c", then "/a/b/../c", which is absolute and
    // normalizes to "/a/c". Empty pieces are skipped.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        if (it->starts_with('/')) return normalize(resolved);
    }
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    if (error) return std::unexpected("the working directory is not known: " + error.message());
    // An empty or all-empty list gives the working directory itself.
    return normalize(resolved.empty() ? cwd.string() : cwd.string() + "/" + resolved);
}

class PathGroup final : public Plugin {
  public:
    std::string_view name() const override { return "path"; }

    // The handle is kept for resolve_directory, which reads the app's identifier and resource
    // directory.
    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        app_ = app;
        return {};
    }

    // Each known command resolves or rejects through the call and returns true; an argument of the
    // wrong type rejects before any operation runs.
    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "resolve") {
            auto paths = arg<std::vector<std::string>>(invoke, "paths");
            if (!paths) return invoke.resolver.reject(paths.error()), true;
            auto resolved = resolve(*paths);
            if (!resolved) return invoke.resolver.reject(resolved.error()), true;
            return invoke.resolver.resolve(std::move(*resolved)), true;
        }
        if (command == "resolve_directory") return resolve_directory(invoke), true;
        if (command == "join") {
            auto paths = arg<std::vector<std::string>>(invoke, "paths");
            if (!paths) return invoke.resolver.reject(paths.error()), true;
            return invoke.resolver.resolve(join(*paths)), true;
        }
        if (command == "basename") {
            auto path = arg<std::string>(invoke, "path");
            if (!path) return invoke.resolver.reject(path.error()), true;
            auto ext = optional_arg<std::string>(invoke, "ext");
            if (!ext) return invoke.resolver.reject(ext.error()), true;
            return invoke.resolver.resolve(basename(*path, ext->value_or(""))), true;
        }
        using Operation = OrderedJson (*)(std::string_view);
        Operation operation = nullptr;
        if (command == "normalize")
            operation = [](std::string_view p) { return OrderedJson(normalize(p)); };
        if (command == "dirname")
            operation = [](std::string_view p) { return OrderedJson(dirname(p)); };
        if (command == "extname")
            operation = [](std::string_view p) { return OrderedJson(extname(p)); };
        if (command == "is_absolute")
            operation = [](std::string_view p) { return OrderedJson(p.starts_with('/')); };
        // No command matched: false, with nothing resolved.
        if (!operation) return false;
        auto path = arg<std::string>(invoke, "path");
        if (!path) return invoke.resolver.reject(path.error()), true;
        invoke.resolver.resolve(operation(*path));
        return true;
    }

  private:
    // The base directory alone, normalized, when path is absent or empty; otherwise the two are
    // joined, so an absolute path is appended below the base rather than replacing it.
    void resolve_directory(Invoke& invoke) const {
        auto directory = arg<std::string>(invoke, "directory");
        if (!directory) return void(invoke.resolver.reject(directory.error()));
        auto path = optional_arg<std::string>(invoke, "path");
        if (!path) return void(invoke.resolver.reject(path.error()));
        const BaseDirInputs inputs{app_.config().identifier, app_.resource_dir()};
        auto base = base_directory(*directory, inputs);
        if (!base) return void(invoke.resolver.reject(base.error()));
        if (!*path || (*path)->empty()) return void(invoke.resolver.resolve(normalize(*base)));
        invoke.resolver.resolve(join({*base, **path}));
    }

    AppHandle app_;
};

}  // namespace

// Factory for the path group.
std::unique_ptr<Plugin> make_path_group() { return std::make_unique<PathGroup>(); }

}  // namespace framework
