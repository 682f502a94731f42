/*
 * Checks how permission identifiers granted to a capability resolve, through plugin manifests,
 * into one grant per command. The shared manifest JSON defines a plugin with a grouped command, a
 * path-scoped permission, and sets that include a pair naming each other. The keys helper parses
 * those manifests, wraps the given identifiers in a capability for window "main", resolves it, and
 * reduces the grants to their command keys or to the first error message. The remaining tests
 * parse capabilities and manifests directly and expect malformed ones to be refused.
 */
#include <gtest/gtest.h>

#include "config/grants.hpp"

namespace {

using framework::Json;
namespace permissions = tolvi_desktop_lib::permissions;

// A small world: a plugin with a command pair, a scoped permission and sets.
const Json kManifests = Json::parse(R"({
  "core": {"default": ["core:demo:default"]},
  "core:demo": {"commands": ["ping", "pong"], "default": ["allow-ping"]},
  "tool": {
    "commands": ["run", {"name": "ask", "commands": ["run", "talk"]}],
    "permissions": {"scope-home": {"scope": {"allow": ["$HOME"]}}},
    "sets": {"everything": ["allow-run", "allow-ask"], "scoped": ["allow-run", "scope-home"],
             "loop-a": ["loop-b"], "loop-b": ["loop-a"]}
  }
})");

// Either failure comes back as its message so cases can match its text; the keys keep the order in
// which resolve returns the grants.
std::expected<std::vector<std::string>, std::string> keys(std::vector<std::string> granted) {
    auto manifests = permissions::parse_manifests(kManifests);
    if (!manifests) return std::unexpected(manifests.error());
    permissions::Capability capability{
        .windows = {"main"}, .webviews = {}, .local = true, .permissions = std::move(granted)};
    auto grants = permissions::resolve(capability, *manifests);
    if (!grants) return std::unexpected(grants.error());
    std::vector<std::string> out;
    for (const auto& grant : *grants) out.push_back(grant.command_key);
    return out;
}

TEST(GrantResolution, SetsExpandIntoOneGrantPerCommand) {
    struct Case {
        std::vector<std::string> permissions;
        std::vector<std::string> keys;
    };
    // Traced through the manifests: core:default names core:demo:default, whose allow-ping yields
    // plugin:demo|ping. tool:allow-ask stands for the grouped ask command and expands to run and
    // talk. run, granted twice, still appears once.
    const Case cases[] = {
        {{"core:default"}, {"plugin:demo|ping"}},
        {{"tool:everything"}, {"plugin:tool|run", "plugin:tool|talk"}},
        {{"tool:allow-run", "tool:everything", "tool:allow-ask"},
         {"plugin:tool|run", "plugin:tool|talk"}},
        // A denial wins over any allowance, whatever their order.
        {{"tool:deny-run", "tool:everything"}, {"plugin:tool|talk"}},
        {{"core:demo:allow-pong", "core:demo:deny-pong"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.permissions));
        auto got = keys(c.permissions);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.keys);
    }
}

TEST(GrantResolution, FailsOnWhatItCannotGrant) {
    struct Case {
        std::string permission;
        std::string error;
    };
    // Identifiers must name their manifest, so a bare allow-run is unknown. A scope is refused
    // whether it is granted directly or through a set, and loop-a reaches itself through loop-b.
    const Case cases[] = {
        {"tool:allow-fly", "unknown permission \"tool:allow-fly\""},
        {"nowhere:default", "unknown permission \"nowhere:default\""},
        {"allow-run", "unknown permission \"allow-run\""},
        {"tool:scope-home", "carries a path scope"},
        {"tool:scoped", "carries a path scope"},
        {"tool:loop-a", "contains itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permission);
        auto got = keys({c.permission});
        ASSERT_FALSE(got.has_value());
        // Matched as a substring, so the messages may carry more context than the expected
        // fragment.
        EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
}

TEST(GrantResolution, CapabilityCarriesWindowsAndOrigin) {
    // Patterns such as aux-* are kept as written and in order, an omitted webviews list comes back
    // empty, and local true becomes local_only on each grant.
    auto capability =
        permissions::parse_capability(Json::parse(R"({"windows": ["main", "aux-*"], "local": true,
                        "permissions": ["tool:allow-run"]})"));
    ASSERT_TRUE(capability.has_value()) << capability.error();
    auto grants = permissions::resolve(*capability, *permissions::parse_manifests(kManifests));
    ASSERT_TRUE(grants.has_value()) << grants.error();
    ASSERT_EQ(grants->size(), 1u);
    EXPECT_EQ((*grants)[0].windows, (std::vector<std::string>{"main", "aux-*"}));
    EXPECT_TRUE((*grants)[0].webviews.empty());
    EXPECT_TRUE((*grants)[0].local_only);
}

TEST(GrantResolution, WindowPatternsMustParse) {
    // Each input must be refused: an empty window list; an empty, bracketed, braced or spaced
    // pattern; a backslash in a webview; a non-boolean local; and a remote key with no permissions
    // list.
    for (const char* bad :
         {R"({"windows": [], "permissions": []})", R"({"windows": [""], "permissions": []})",
          R"({"windows": ["ma[in]"], "permissions": []})",
          R"({"windows": ["{main,aux}"], "permissions": []})",
          R"({"windows": ["main window"], "permissions": []})",
          R"({"windows": ["main"], "webviews": ["a\\b"], "permissions": []})",
          R"({"windows": ["main"], "local": "yes", "permissions": []})",
          R"({"windows": ["main"], "remote": ["https://x"]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(permissions::parse_capability(Json::parse(bad)).has_value());
    }
}

TEST(GrantResolution, MalformedManifestsAreRefused) {
    // Refused in turn: a repeated command, an upper-case command name, and a permission named
    // allow-run beside command run, a name the sets above already use without defining it. Also
    // refused: a permission with no body, a set naming an undefined permission, a default pointing
    // into another manifest, and an unknown key.
    for (const char* bad : {
             R"({"m": {"commands": ["run", "run"]}})",
             R"({"m": {"commands": ["Run"]}})",
             R"({"m": {"commands": ["run"], "permissions": {"allow-run": {"allow": ["run"]}}}})",
             R"({"m": {"permissions": {"empty": {}}}})",
             R"({"m": {"sets": {"s": ["allow-nothing"]}}})",
             R"({"m": {"default": ["other:default"]}})",
             R"({"m": {"descriptions": {}}})",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(permissions::parse_manifests(Json::parse(bad)).has_value());
    }
}

}  // namespace
