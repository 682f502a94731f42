// Finding a Node.js installed on the system, from the search path down to the version managers.
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"
#include "tolvi_bridge/sidecar/text.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {
namespace {

namespace fs = std::filesystem;

// `stat` follows symlinks, so a link whose target is missing counts as absent; any stat error,
// such as a denied permission, also gives false.
bool exists_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// False both when the program cannot be run at all and when it exits with a non-zero status.
bool tool_succeeds(const std::string& program, const std::vector<std::string>& args) {
    const auto ran = platform::run_captured(program, args);
    return ran && ran->status.success();
}

// An environment value that is valid UTF-8, or none.
std::optional<std::string> unicode_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // A value that is not valid UTF-8 is treated exactly like an unset variable.
    if (!valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// With `HOME` unset, the home-relative paths built from this become root-relative, such as
// "/.nvm".
std::string home_text() { return unicode_env("HOME").value_or(""); }

bool looks_absolute(std::string_view candidate) {
    // Relative candidates fail this test, so they can only be accepted through the "which" probe.
    return candidate.starts_with('/') || candidate.starts_with("C:") || candidate.starts_with("c:");
}

// The entries of a directory in listing order; one that cannot be listed has none, and a listing
// that breaks off keeps what it had.
std::vector<fs::path> list_directory(const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    return entries;
}

std::optional<std::uint32_t> version_piece(std::string_view piece) {
    // For example, "+12" gives 12, while "3-beta", "" or "x" give none, and a value beyond
    // `uint32` fails in `from_chars`.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

// Order matters because `first_fixed_node` returns the first hit: system locations come before
// per-user ones, and newer Homebrew majors before older ones.
std::vector<std::string> fixed_node_candidates(std::string_view home) {
    const std::string h(home);
    return {
        "/usr/local/bin/node",
        "/opt/homebrew/bin/node",
        "/usr/bin/node",
        h + "/.local/bin/node",
        h + "/.nodenv/shims/node",
        h + "/.volta/bin/node",
        "/opt/homebrew/opt/node@24/bin/node",
        "/opt/homebrew/opt/node@22/bin/node",
        "/opt/homebrew/opt/node@20/bin/node",
        "/opt/homebrew/opt/node@18/bin/node",
    };
}

std::optional<std::string> first_fixed_node(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        // The "which" probe is tried first; the stat fallback then accepts an absolute path that
        // exists even if the probe rejected it.
        if (tool_succeeds("which", {candidate})) return candidate;
        if (looks_absolute(candidate) && exists_followed(candidate)) return candidate;
    }
    return std::nullopt;
}

std::filesystem::path nvm_directory() {
    if (auto dir = unicode_env("NVM_DIR")) return *dir;
    return home_text() + "/.nvm";
}

std::vector<std::uint32_t> nvm_version(std::string_view name) {
    // For example, "v20.11.1" gives {20,11,1}; pieces that are not numbers are dropped without
    // stopping, so "20.x.1" gives {20,1}.
    if (name.starts_with('v')) name.remove_prefix(1);
    std::vector<std::uint32_t> version;
    for (;;) {
        const auto dot = name.find('.');
        if (auto piece = version_piece(name.substr(0, dot))) version.push_back(*piece);
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    return version;
}

std::optional<std::string> newest_nvm_node(const std::vector<std::filesystem::path>& entries) {
    std::optional<std::vector<std::uint32_t>> best_version;
    std::optional<fs::path> best;
    for (const auto& entry : entries) {
        fs::path node = entry / "bin" / "node";
        // Version folders without a bin/node program are skipped before any comparison.
        if (!exists_followed(node)) continue;
        auto version = nvm_version(path_text(entry.filename()));
        // Strictly greater only, so the first of equal versions stays.
        if (!best_version || *best_version < version) {
            best_version = std::move(version);
            best = std::move(node);
        }
    }
    if (!best) return std::nullopt;
    return path_text(*best);
}

std::optional<std::string> find_nvm_node(const std::filesystem::path& nvm_dir) {
    return newest_nvm_node(list_directory(nvm_dir / "versions" / "node"));
}

// The installation's program is the answer, not its version folder, so that the result can be
// run like every other step's.
std::optional<std::string> find_fnm_node(const std::filesystem::path& home) {
    // Takes the first installation in listing order that has a program; versions are not compared
    // here, unlike nvm.
    for (const auto& entry : list_directory(home / ".fnm" / "node-versions")) {
        const fs::path node = entry / "installation" / "bin" / "node";
        if (exists_followed(node)) return path_text(node);
    }
    return std::nullopt;
}

std::optional<std::string> find_managed_node(const std::vector<std::string>& managers) {
    for (const auto& manager : managers) {
        // A manager must itself be found on the search path. It is then asked "which node", and
        // its exit status is ignored: only trimmed output that names an existing file counts.
        if (!tool_succeeds("which", {manager})) continue;
        const auto ran = platform::run_captured(manager, {"which", "node"});
        if (!ran) continue;
        const std::string answer(trim_whitespace(platform::utf8_lossy(ran->stdout_text)));
        if (!answer.empty() && exists_followed(answer)) return answer;
    }
    return std::nullopt;
}

std::optional<std::string> find_node(const std::vector<std::string>& fixed_candidates) {
    // A bare "node" is returned when found on the search path, leaving its resolution to whoever
    // runs it.
    if (tool_succeeds("which", {"node"})) return "node";
    if (auto fixed = first_fixed_node(fixed_candidates)) return fixed;
    if (auto nvm = find_nvm_node(nvm_directory())) return nvm;
    if (auto fnm = find_fnm_node(home_text())) return fnm;
    return find_managed_node({"fnm", "nvm", "nodenv", "volta"});
}

// `HOME` is read once here and passed down for the fixed candidate list.
std::optional<std::string> find_node() { return find_node(fixed_node_candidates(home_text())); }

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
