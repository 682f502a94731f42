// Base directories by the XDG rules, as GLib reads them from the environment and the user's
// user-dirs.dirs.
#include <glib.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <utility>

#include "plugins/path/base_dirs.hpp"

namespace framework {
namespace {

using Lookup = std::function<std::optional<std::string>(const BaseDirInputs&)>;

// Null and empty strings both become no value, so a GLib getter that yields "" counts as an
// undefined directory and never as a relative path.
std::optional<std::string> text(const char* value) {
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// The GLib special-directory id is bound now and looked up again on each call, so the
// user-dirs.dirs answer is taken at lookup time; the inputs are ignored.
Lookup special(GUserDirectory which) {
    return [which](const BaseDirInputs&) { return text(g_get_user_special_dir(which)); };
}

// Absence passes straight through, so lookups can be chained without checks; for example
// "/home/u/.local/share" and "fonts" give "/home/u/.local/share/fonts".
std::optional<std::string> under(std::optional<std::string> base, std::string_view name) {
    if (!base) return std::nullopt;
    return (std::filesystem::path(*base) / name).string();
}

// The application's own directories live under its identifier.
Lookup app_dir(const char* (*base)(), std::string_view rest = {}) {
    // An empty identifier gives no directory rather than the bare base. For example, identifier
    // "com.x" over a cache base "/home/u/.cache" gives "/home/u/.cache/com.x", and with rest
    // "logs" one level more.
    return [base, rest](const BaseDirInputs& in) -> std::optional<std::string> {
        if (in.identifier.empty()) return std::nullopt;
        auto dir = under(text(base()), in.identifier);
        return rest.empty() ? dir : under(dir, rest);
    };
}

// XDG_BIN_HOME is used only when it starts with '/'; unset, empty or relative values fall back to
// ".local/bin" under the home directory.
std::optional<std::string> executable_dir(const BaseDirInputs&) {
    const char* bin = std::getenv("XDG_BIN_HOME");
    if (bin && bin[0] == '/') return std::string(bin);
    return under(text(g_get_home_dir()), ".local/bin");
}

// The table is built once, on the first call, and holds exactly 23 entries. base_directory matches
// names exactly and case-sensitively.
const std::array<std::pair<std::string_view, Lookup>, 23>& table() {
    static const std::array<std::pair<std::string_view, Lookup>, 23> directories{{
        {"Audio", special(G_USER_DIRECTORY_MUSIC)},
        {"Cache", [](const BaseDirInputs&) { return text(g_get_user_cache_dir()); }},
        {"Config", [](const BaseDirInputs&) { return text(g_get_user_config_dir()); }},
        {"Data", [](const BaseDirInputs&) { return text(g_get_user_data_dir()); }},
        // The XDG rules know no machine-local data apart from the user's data.
        {"LocalData", [](const BaseDirInputs&) { return text(g_get_user_data_dir()); }},
        {"Desktop", special(G_USER_DIRECTORY_DESKTOP)},
        {"Document", special(G_USER_DIRECTORY_DOCUMENTS)},
        {"Download", special(G_USER_DIRECTORY_DOWNLOAD)},
        {"Executable", executable_dir},
        {"Font", [](const BaseDirInputs&) { return under(text(g_get_user_data_dir()), "fonts"); }},
        {"Home", [](const BaseDirInputs&) { return text(g_get_home_dir()); }},
        {"Picture", special(G_USER_DIRECTORY_PICTURES)},
        {"Public", special(G_USER_DIRECTORY_PUBLIC_SHARE)},
        {"Runtime", [](const BaseDirInputs&) { return text(g_get_user_runtime_dir()); }},
        {"Template", special(G_USER_DIRECTORY_TEMPLATES)},
        {"Video", special(G_USER_DIRECTORY_VIDEOS)},
        {"Resource",
         [](const BaseDirInputs& in) -> std::optional<std::string> {
             // Resource comes from the caller's inputs, not from GLib or the environment.
             if (!in.resource_dir) return std::nullopt;
             return in.resource_dir->string();
         }},
        {"Temp", [](const BaseDirInputs&) { return text(g_get_tmp_dir()); }},
        {"AppConfig", app_dir(g_get_user_config_dir)},
        {"AppData", app_dir(g_get_user_data_dir)},
        {"AppLocalData", app_dir(g_get_user_data_dir)},
        {"AppCache", app_dir(g_get_user_cache_dir)},
        {"AppLog", app_dir(g_get_user_data_dir, "logs")},
    }};
    return directories;
}

}  // namespace

std::expected<std::string, std::string> base_directory(std::string_view name,
                                                       const BaseDirInputs& inputs) {
    // The search is linear. A known name whose lookup yields nothing gets the "not defined" error,
    // which is kept apart from the "unknown" error for names not in the table.
    for (const auto& [known, lookup] : table()) {
        if (known != name) continue;
        if (auto dir = lookup(inputs)) return std::move(*dir);
        return std::unexpected("the " + std::string(name) +
                               " directory is not defined on this system");
    }
    return std::unexpected("unknown base directory: " + std::string(name));
}

}  // namespace framework
