// Turning the capability's permissions into the authority's grants.
#include "config/grants.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <stdexcept>

namespace tolvi_desktop_lib::permissions {
namespace detail {
extern const std::string_view kManifestsJson;
extern const std::string_view kMainCapabilityJson;
}  // namespace detail

namespace {

using framework::Json;
using Error = std::unexpected<std::string>;

// An absent field reads as an empty list. The error text says "capability" because only
// parse_capability calls this.
std::expected<std::vector<std::string>, std::string> string_list(const Json& doc,
                                                                 const char* field) {
    if (!doc.contains(field)) return std::vector<std::string>{};
    const Json& value = doc.at(field);
    if (!value.is_array()) return Error(std::string("capability ") + field + " is not a list");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string())
            return Error(std::string("capability ") + field + " holds a non-text entry");
        out.push_back(item.get<std::string>());
    }
    return out;
}

struct Reference {
    std::string manifest;
    std::string id;
};

// "core:app:allow-version" is the permission "allow-version" of the manifest "core:app".
std::optional<Reference> split(const std::string& name, const std::string* own_manifest) {
    // Splitting at the last colon lets manifest keys contain colons themselves:
    // "core:app:allow-version" gives manifest "core:app" and id "allow-version".
    const auto colon = name.rfind(':');
    if (colon == std::string::npos) {
        // A bare name only works inside a set, where own_manifest supplies the prefix. At the
        // capability's top level, every permission needs its manifest prefix.
        if (!own_manifest) return std::nullopt;
        return Reference{*own_manifest, name};
    }
    return Reference{name.substr(0, colon), name.substr(colon + 1)};
}

// Walks permission names recursively, flattening sets and default sets into plain permissions and
// collecting the commands they allow and deny. manifests_ is borrowed, so the manifests must
// outlive the expansion.
class Expansion {
  public:
    explicit Expansion(const Manifests& manifests) : manifests_(manifests) {}

    std::expected<void, std::string> add(const std::string& name,
                                         const std::string* own_manifest = nullptr) {
        const auto ref = split(name, own_manifest);
        if (!ref) return Error("unknown permission \"" + name + "\"");
        const std::string full = ref->manifest + ":" + ref->id;
        const auto manifest = manifests_.find(ref->manifest);
        if (manifest == manifests_.end()) return Error("unknown permission \"" + full + "\"");
        // expanding_ holds the chain of sets currently being opened, so a set that reaches itself,
        // say A holding B holding A, is reported instead of recursing forever. A set reached twice
        // along separate paths is accepted, since its name is popped after each visit.
        if (std::ranges::find(expanding_, full) != expanding_.end())
            return Error("the permission set \"" + full + "\" contains itself");

        const Manifest& m = manifest->second;
        const std::vector<std::string>* members = nullptr;
        // "default" is looked up as the manifest's default set. If the manifest has none, the name
        // falls through to the permission lookup; the reader never defines a permission called
        // "default", so it is reported unknown.
        if (ref->id == "default") {
            if (m.default_set) members = &*m.default_set;
        } else if (const auto set = m.sets.find(ref->id); set != m.sets.end()) {
            members = &set->second;
        }
        if (members) {
            expanding_.push_back(full);
            for (const auto& member : *members) {
                // Members are passed the set's own manifest key, so unprefixed members resolve
                // within that manifest.
                if (auto ok = add(member, &manifest->first); !ok) return ok;
            }
            expanding_.pop_back();
            return {};
        }
        const auto permission = m.permissions.find(ref->id);
        if (permission == m.permissions.end()) return Error("unknown permission \"" + full + "\"");
        // Grant keys hold no scope, so a scoped permission fails the whole resolution instead of
        // being granted without its scope.
        if (permission->second.scope)
            return Error("the permission \"" + full +
                         "\" carries a path scope, which page grants cannot hold");
        // Keys take the form "plugin:GROUP|COMMAND". An allowance of "version" in "core:app"
        // becomes "plugin:app|version", and in "dialog" the group stays "dialog".
        const std::string prefix = "plugin:" + group_of(ref->manifest) + "|";
        for (const auto& command : permission->second.allow) allowed_.insert(prefix + command);
        for (const auto& command : permission->second.deny) denied_.insert(prefix + command);
        return {};
    }

    std::set<std::string> granted() const {
        std::set<std::string> out;
        // Both sets are sorted, so set_difference removes every denied key in one pass. If
        // "plugin:app|version" is both allowed and denied anywhere in the capability, it is left
        // out, whatever the order.
        std::ranges::set_difference(allowed_, denied_, std::inserter(out, out.end()));
        return out;
    }

  private:
    const Manifests& manifests_;
    std::vector<std::string> expanding_;
    // std::string orders by unsigned bytes, which is the authority's order of keys.
    std::set<std::string> allowed_;
    std::set<std::string> denied_;
};

// Parses without exceptions, then throws its own runtime_error naming which compiled-in text is
// broken.
Json parse_compiled(std::string_view text, std::string_view what) {
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded())
        throw std::runtime_error("the compiled-in " + std::string(what) + " is not JSON");
    return doc;
}

}  // namespace

std::expected<void, std::string> check_window_pattern(std::string_view pattern) {
    // Window labels are made of these characters; anything else in a pattern (a bracket
    // class, a brace list, an escape) would be matched literally by the glob matcher and
    // silently never match what its author meant.
    const bool ok = !pattern.empty() && std::ranges::all_of(pattern, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
               c == '_' || c == '*' || c == '?';
    });
    // An empty pattern fails as well.
    if (!ok) return Error("invalid window pattern \"" + std::string(pattern) + "\"");
    return {};
}

std::expected<Capability, std::string> parse_capability(const Json& doc) {
    if (!doc.is_object()) return Error("the capability is not an object");
    // Unknown fields are refused, so a misspelt key fails instead of being ignored. "identifier"
    // is accepted but not kept.
    for (const auto& [key, value] : doc.items()) {
        if (key != "identifier" && key != "windows" && key != "webviews" && key != "local" &&
            key != "permissions")
            return Error("the capability has an unknown field \"" + key + "\"");
    }
    Capability capability;
    auto windows = string_list(doc, "windows");
    if (!windows) return Error(windows.error());
    auto webviews = string_list(doc, "webviews");
    if (!webviews) return Error(webviews.error());
    auto permissions = string_list(doc, "permissions");
    if (!permissions) return Error(permissions.error());
    // At least one window pattern is required, while the webview list may stay empty.
    if (windows->empty()) return Error("the capability names no window");
    for (const auto& pattern : *windows) {
        if (auto ok = check_window_pattern(pattern); !ok) return Error(ok.error());
    }
    for (const auto& pattern : *webviews) {
        // Webview labels are checked with the same character rules as window patterns.
        if (auto ok = check_window_pattern(pattern); !ok) return Error(ok.error());
    }
    // Checked first so that a non-boolean becomes an error message instead of the type error that
    // value would throw.
    if (doc.contains("local") && !doc.at("local").is_boolean())
        return Error("capability local is not a boolean");
    capability.windows = std::move(*windows);
    capability.webviews = std::move(*webviews);
    capability.local = doc.value("local", true);
    capability.permissions = std::move(*permissions);
    return capability;
}

std::expected<std::vector<framework::CapabilityGrant>, std::string> resolve(
    const Capability& capability, const Manifests& manifests) {
    Expansion expansion(manifests);
    // The first bad permission stops the whole resolution, so no partial grant list is returned.
    for (const auto& permission : capability.permissions) {
        if (auto ok = expansion.add(permission); !ok) return Error(ok.error());
    }
    std::vector<framework::CapabilityGrant> grants;
    // There is one grant per command key, in the set's sorted order, and each copies the
    // capability's windows, webviews and locality.
    for (const auto& key : expansion.granted()) {
        grants.push_back(framework::CapabilityGrant{.command_key = key,
                                                    .windows = capability.windows,
                                                    .webviews = capability.webviews,
                                                    .local_only = capability.local});
    }
    return grants;
}

const Manifests& compiled_manifests() {
    // Parsed and checked once, on first use. An exception leaves the static uninitialised, so a
    // later call tries again and throws again.
    static const Manifests manifests = [] {
        auto parsed =
            parse_manifests(parse_compiled(detail::kManifestsJson, "permission manifests"));
        if (!parsed) throw std::runtime_error("invalid permission manifests: " + parsed.error());
        return std::move(*parsed);
    }();
    return manifests;
}

std::vector<framework::CapabilityGrant> page_grants() {
    // Unlike the manifests, the capability is parsed and resolved again on every call, each time
    // returning a fresh vector.
    auto capability = parse_capability(parse_compiled(detail::kMainCapabilityJson, "capability"));
    if (!capability) throw std::runtime_error("invalid capability: " + capability.error());
    auto grants = resolve(*capability, compiled_manifests());
    if (!grants) throw std::runtime_error("invalid capability: " + grants.error());
    return std::move(*grants);
}

}  // namespace tolvi_desktop_lib::permissions
