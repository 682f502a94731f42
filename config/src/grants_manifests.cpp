// Reading the permission manifests from their compact compiled-in form.
#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "config/grants.hpp"

namespace tolvi_desktop_lib::permissions {
namespace {

using framework::Json;
using Error = std::unexpected<std::string>;

// Command names are non-empty and made of lower-case letters, digits and underscores. The
// character is cast to unsigned char because passing a negative char to islower is undefined.
bool valid_command(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return std::islower(static_cast<unsigned char>(c)) ||
               std::isdigit(static_cast<unsigned char>(c)) || c == '_';
    });
}

// "get_version" becomes "get-version", the form used in permission identifiers.
std::string dashed(std::string name) {
    std::ranges::replace(name, '_', '-');
    return name;
}

// Bytes are widened to unsigned char before tolower for the same reason; non-letters pass through
// unchanged.
std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not rescanned and cannot loop.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// "{dir}" becomes the directory's name in lower case, "{DIR}" the name itself.
std::string expand(std::string text, const std::string& dir) {
    // "{dir}" is replaced before "{DIR}". With the directory "HOME", "{dir}-read" becomes
    // "home-read" and "{DIR}" becomes "HOME".
    replace_all(text, "{dir}", lowered(dir));
    replace_all(text, "{DIR}", dir);
    return text;
}

Json expand(const Json& value, const std::string& dir) {
    // Only string values are rewritten, at any depth of arrays and objects. Object keys, numbers
    // and booleans are copied unchanged.
    if (value.is_string()) return expand(value.get<std::string>(), dir);
    Json out = value;
    if (value.is_array() || value.is_object()) {
        for (auto& item : out) item = expand(item, dir);
    }
    return out;
}

std::expected<void, std::string> only_keys(const Json& object, std::string_view what,
                                           std::initializer_list<std::string_view> known) {
    // A non-object is rejected too, so callers use this as the type check for the section as well
    // as the field check.
    if (!object.is_object()) return Error(std::string(what) + " is not an object");
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(known, key) == known.end())
            return Error(std::string(what) + " has an unknown field \"" + key + "\"");
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> strings(const Json& value,
                                                             std::string_view what) {
    if (!value.is_array()) return Error(std::string(what) + " is not a list");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) return Error(std::string(what) + " holds a non-text entry");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A string list in which every entry must be a valid command name; `where` names the permission in
// the error message.
std::expected<std::vector<std::string>, std::string> commands(const Json& value,
                                                              const std::string& where) {
    auto list = strings(value, where);
    if (!list) return list;
    for (const auto& command : *list) {
        if (!valid_command(command)) return Error(where + " names the command \"" + command + "\"");
    }
    return list;
}

// Builds one Manifest from its compact JSON, using key_ in every error message. Each reader is
// used once, since read moves manifest_ out.
class ManifestReader {
  public:
    explicit ManifestReader(std::string key) : key_(std::move(key)) {}

    std::expected<Manifest, std::string> read(const Json& doc) {
        if (auto ok = only_keys(doc, key_,
                                {"commands", "permissions", "base_directories", "per_directory",
                                 "sets", "default"});
            !ok)
            return Error(ok.error());
        // Sections are read in this order: pairs, explicit permissions, sets, directory templates,
        // then default. A missing section reads as empty. Each later step checks against what
        // earlier steps defined, so a name clash between any two sections is reported whichever
        // comes first.
        if (auto ok = read_pairs(doc.value("commands", Json::array())); !ok)
            return Error(ok.error());
        if (auto ok = read_permissions(doc.value("permissions", Json::object()), ""); !ok)
            return Error(ok.error());
        if (auto ok = read_sets(doc.value("sets", Json::object()), ""); !ok)
            return Error(ok.error());
        if (auto ok = read_directories(doc); !ok) return Error(ok.error());
        if (doc.contains("default")) {
            auto members = strings(doc.at("default"), key_ + " default");
            if (!members) return Error(members.error());
            manifest_.default_set = std::move(*members);
        }
        return std::move(manifest_);
    }

  private:
    // Permission and set identifiers share one namespace, and "default" is reserved for the
    // default set. The id is therefore refused if it is "default", if a set already uses it, or if
    // a permission was already added under it.
    std::expected<void, std::string> add_permission(std::string id, Permission permission) {
        if (id == "default" || manifest_.sets.contains(id) ||
            !manifest_.permissions.emplace(id, std::move(permission)).second)
            return Error(key_ + " defines \"" + id + "\" twice");
        return {};
    }

    std::expected<void, std::string> read_pairs(const Json& list) {
        if (!list.is_array()) return Error(key_ + " commands is not a list");
        for (const auto& entry : list) {
            std::string name;
            std::vector<std::string> allowed;
            // A plain string names a single command. "get_version" yields "allow-get-version",
            // which allows get_version, and "deny-get-version", which denies it.
            if (entry.is_string()) {
                name = entry.get<std::string>();
                allowed = {name};
            } else {
                // An object pairs a name with a list of commands, so one allow/deny pair can cover
                // several commands. The name itself must still be a valid command name.
                if (auto ok = only_keys(entry, key_ + " command", {"name", "commands"}); !ok)
                    return ok;
                if (!entry.contains("name") || !entry.at("name").is_string())
                    return Error(key_ + " has a command pair without a name");
                name = entry.at("name").get<std::string>();
                auto list = commands(entry.value("commands", Json::array()), key_ + " " + name);
                if (!list) return Error(list.error());
                allowed = std::move(*list);
            }
            if (!valid_command(name)) return Error(key_ + " names the command \"" + name + "\"");
            if (auto ok =
                    add_permission("allow-" + dashed(name),
                                   Permission{.allow = allowed, .deny = {}, .scope = std::nullopt});
                !ok)
                return ok;
            if (auto ok =
                    add_permission("deny-" + dashed(name),
                                   Permission{.allow = {}, .deny = allowed, .scope = std::nullopt});
                !ok)
                return ok;
        }
        return {};
    }

    // `dir` is the base directory a template is repeated for; empty outside templates.
    std::expected<void, std::string> read_permissions(const Json& object, const std::string& dir) {
        if (!object.is_object()) return Error(key_ + " permissions is not an object");
        for (const auto& [raw_id, body] : object.items()) {
            // Inside a template, both the identifier and the scope are expanded for the directory;
            // the allow and deny command names are not.
            const std::string id = dir.empty() ? raw_id : expand(raw_id, dir);
            const std::string where = key_ + ":" + id;
            if (auto ok = only_keys(body, where, {"allow", "deny", "scope"}); !ok) return ok;
            Permission permission;
            if (body.contains("allow")) {
                auto list = commands(body.at("allow"), where);
                if (!list) return Error(list.error());
                permission.allow = std::move(*list);
            }
            if (body.contains("deny")) {
                auto list = commands(body.at("deny"), where);
                if (!list) return Error(list.error());
                permission.deny = std::move(*list);
            }
            if (body.contains("scope"))
                permission.scope = dir.empty() ? body.at("scope") : expand(body.at("scope"), dir);
            // A permission must allow, deny or scope something, so an empty body is an error.
            if (permission.allow.empty() && permission.deny.empty() && !permission.scope)
                return Error(where + " gives nothing");
            if (auto ok = add_permission(id, std::move(permission)); !ok) return ok;
        }
        return {};
    }

    std::expected<void, std::string> read_sets(const Json& object, const std::string& dir) {
        if (!object.is_object()) return Error(key_ + " sets is not an object");
        for (const auto& [raw_id, body] : object.items()) {
            const std::string id = dir.empty() ? raw_id : expand(raw_id, dir);
            auto members = strings(body, key_ + ":" + id);
            if (!members) return Error(members.error());
            // Set members are expanded too, so a template set can name the template permissions of
            // the same directory.
            if (!dir.empty()) {
                for (auto& member : *members) member = expand(member, dir);
            }
            // This applies the same namespace rule as add_permission, checked from the set side.
            // Permissions are read first, so a clash with any permission is caught here.
            if (id == "default" || manifest_.permissions.contains(id) ||
                !manifest_.sets.emplace(id, std::move(*members)).second)
                return Error(key_ + " defines \"" + id + "\" twice");
        }
        return {};
    }

    std::expected<void, std::string> read_directories(const Json& doc) {
        // The section is optional. base_directories without templates only validates the names,
        // and templates without directories add nothing.
        if (!doc.contains("base_directories") && !doc.contains("per_directory")) return {};
        auto dirs =
            strings(doc.value("base_directories", Json::array()), key_ + " base_directories");
        if (!dirs) return Error(dirs.error());
        // A copy, since value returns by value; it is reused for every directory.
        const Json templates = doc.value("per_directory", Json::object());
        if (auto ok = only_keys(templates, key_ + " per_directory", {"permissions", "sets"}); !ok)
            return ok;
        // Each directory repeats all templates, so a template id without a placeholder clashes on
        // the second directory and is reported as defined twice.
        for (const auto& dir : *dirs) {
            // Directory names must be non-empty and made only of upper-case letters; through
            // "{dir}" the name then appears lower-cased.
            if (dir.empty() || !std::ranges::all_of(dir, [](char c) {
                    return std::isupper(static_cast<unsigned char>(c));
                }))
                return Error(key_ + " names the base directory \"" + dir + "\"");
            if (auto ok = read_permissions(templates.value("permissions", Json::object()), dir);
                !ok)
                return ok;
            if (auto ok = read_sets(templates.value("sets", Json::object()), dir); !ok) return ok;
        }
        return {};
    }

    std::string key_;
    Manifest manifest_;
};

// A member of a set names something of its own manifest, or of another one with its prefix.
bool member_exists(const Manifests& manifests, const std::string& own_key,
                   const std::string& member) {
    // Mirrors split in grants.cpp: the last colon separates the manifest key, and a bare member
    // belongs to own_key. Only the member itself is checked; sets nested inside sets, and cycles,
    // are left to resolution.
    const auto colon = member.rfind(':');
    const std::string key = colon == std::string::npos ? own_key : member.substr(0, colon);
    const std::string id = colon == std::string::npos ? member : member.substr(colon + 1);
    const auto it = manifests.find(key);
    if (it == manifests.end()) return false;
    const Manifest& m = it->second;
    // "default" exists only if the manifest declares a default set. Any other id may name either a
    // permission or a set.
    return id == "default" ? m.default_set.has_value()
                           : m.permissions.contains(id) || m.sets.contains(id);
}

}  // namespace

// "core:app" gives "app" and "dialog" stays "dialog". "core" alone lacks the "core:" prefix, so it
// stays "core".
std::string group_of(std::string_view manifest_key) {
    constexpr std::string_view kCore = "core:";
    if (manifest_key.starts_with(kCore)) manifest_key.remove_prefix(kCore.size());
    return std::string(manifest_key);
}

std::expected<Manifests, std::string> parse_manifests(const Json& doc) {
    if (!doc.is_object()) return Error("the permission manifests are not an object");
    Manifests manifests;
    // The first pass reads every manifest, so the second pass can check references to manifests
    // that appear later in the document.
    for (const auto& [key, body] : doc.items()) {
        auto manifest = ManifestReader(key).read(body);
        if (!manifest) return Error(manifest.error());
        manifests.emplace(key, std::move(*manifest));
    }
    // A misspelt member would otherwise surface only when someone grants its set.
    for (const auto& [key, manifest] : manifests) {
        auto check =
            [&](const std::string& set,
                const std::vector<std::string>& members) -> std::expected<void, std::string> {
            for (const auto& member : members) {
                if (!member_exists(manifests, key, member))
                    return Error(key + ":" + set + " names the unknown permission \"" + member +
                                 "\"");
            }
            return {};
        };
        // Both named sets and the default set are checked, and the first unknown member fails the
        // whole parse.
        for (const auto& [id, members] : manifest.sets) {
            if (auto ok = check(id, members); !ok) return Error(ok.error());
        }
        if (manifest.default_set) {
            if (auto ok = check("default", *manifest.default_set); !ok) return Error(ok.error());
        }
    }
    return manifests;
}

}  // namespace tolvi_desktop_lib::permissions
