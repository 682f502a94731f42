#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "framework/json.hpp"

namespace tolvi_desktop_lib::permissions {

// One permission of a manifest: the commands of the manifest's group that it allows or denies,
// or a path scope for the commands of its plugin.
struct Permission {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<framework::Json> scope;
};

// What a framework command group or a plugin says pages may be given.
struct Manifest {
    std::map<std::string, Permission, std::less<>> permissions;
    // Named sets of permission identifiers; a member without a manifest prefix names one of
    // this manifest's own permissions or sets.
    std::map<std::string, std::vector<std::string>, std::less<>> sets;
    std::optional<std::vector<std::string>> default_set;
};

// Keyed "core", "core:app", …, "dialog", "fs", ….
using Manifests = std::map<std::string, Manifest, std::less<>>;

// A list of permissions given to the pages of matching windows.
struct Capability {
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // empty: any webview of a matching window
    bool local = true;
    std::vector<std::string> permissions;  // "MANIFEST:IDENTIFIER"
};

// The manifests from their compact form: each name under "commands" stands for the pair
// "allow-NAME" / "deny-NAME" (underscores as dashes), and "per_directory" templates are
// repeated for every entry of "base_directories".
std::expected<Manifests, std::string> parse_manifests(const framework::Json& doc);

std::expected<Capability, std::string> parse_capability(const framework::Json& doc);

// A window pattern as the authority's glob matcher understands it.
std::expected<void, std::string> check_window_pattern(std::string_view pattern);

// The command group that a manifest's permissions speak about: "core:app" → "app".
std::string group_of(std::string_view manifest_key);

// The grants a capability amounts to: one per command key, ordered by key, a denial beating
// any allowance. Fails on a permission that no manifest knows and on one that carries a scope,
// which the authority has no place for.
std::expected<std::vector<framework::CapabilityGrant>, std::string> resolve(
    const Capability& capability, const Manifests& manifests);

// The compiled-in manifests and capability. Both throw std::runtime_error when the compiled-in
// data does not parse or resolve, which ends start-up.
const Manifests& compiled_manifests();
std::vector<framework::CapabilityGrant> page_grants();

}  // namespace tolvi_desktop_lib::permissions
