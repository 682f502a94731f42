// The framework's "path" command group: text operations on POSIX paths. None of them looks at
// the file system, so they tell a page nothing about the machine.
#include <algorithm>
#include <vector>

#include "core_groups.hpp"
#include "framework/app.hpp"

namespace framework {
namespace {

// A lone "/" is kept, so the root never shrinks to empty; "a//" becomes "a".
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Splits on "/", drops empty and "." parts, and folds each ".." into the name before it:
// "/a/./b/../c/" gives "/a/c/", and "../x/.." gives "..".
std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop uses <= so that the text after the last slash is read: find gives npos, end becomes
    // the size, and start then steps one past it, which ends the loop.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." with no name before it to cancel is kept in a relative path, so leading ones
            // stay: "../../a" is unchanged.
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
    // A relative path that cancels out entirely, such as "a/.." or "a/../", becomes ".".
    if (out.empty()) return ".";
    // The input's trailing slash survives, except on the root, which already ends in one.
    if (trailing && out != "/") out += '/';
    return out;
}

// Empty entries are skipped so they add no slash, and normalize folds the rest: ["/a", "", "../b"]
// gives "/b", and a list with no non-empty entry gives ".".
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += path;
    }
    return normalize(joined);
}

// Drops trailing slashes and then everything from the last slash on: "/a/b/" gives "/a", "a" gives
// ".", and both "/a" and "/" give "/" because their parent is empty.
std::string dirname(std::string_view path) {
    path = without_trailing_slashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    const auto parent = without_trailing_slashes(path.substr(0, slash));
    return parent.empty() ? "/" : std::string(parent);
}

// Takes the text after the last slash and strips `ext` only when something would remain: ("a.txt",
// ".txt") gives "a", but (".txt", ".txt") stays ".txt".
std::string basename(std::string_view path, std::string_view ext = {}) {
    path = without_trailing_slashes(path);
    // The root has no name, so its basename is empty.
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
    // Only the last dot of the final name counts: "a.tar.gz" gives "gz", while "dir.d/file" gives
    // an empty string, because the dot belongs to the directory.
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

class PathGroup final : public Plugin {
  public:
    std::string_view name() const override { return "path"; }

    std::expected<void, std::string> initialize(const AppHandle&, const Json*) override {
        return {};
    }

    // Returns true for every command it knows, even when the arguments are rejected; it returns
    // false only for a command that is not its own.
    bool handle(std::string_view command, Invoke& invoke) override {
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
        // The one-path commands are matched to captureless lambdas held as plain function
        // pointers, so the `path` argument is read in one place once the command is known.
        Operation operation = nullptr;
        if (command == "normalize")
            operation = [](std::string_view p) { return OrderedJson(normalize(p)); };
        if (command == "dirname")
            operation = [](std::string_view p) { return OrderedJson(dirname(p)); };
        if (command == "extname")
            operation = [](std::string_view p) { return OrderedJson(extname(p)); };
        if (command == "is_absolute")
            operation = [](std::string_view p) { return OrderedJson(p.starts_with('/')); };
        // For an unknown command no argument is read and the invoke is left unanswered.
        if (!operation) return false;
        auto path = arg<std::string>(invoke, "path");
        if (!path) return invoke.resolver.reject(path.error()), true;
        invoke.resolver.resolve(operation(*path));
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_path_group() { return std::make_unique<PathGroup>(); }

}  // namespace framework
