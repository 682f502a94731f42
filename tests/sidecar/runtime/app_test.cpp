/*
 * Checks runtime search roots and detection through a headless app whose resource directory can be
 * switched. Without a resource directory only two roots remain. With one there are five: the first
 * is under its _up_ subdirectory, and the last is under the working directory. A probing binary
 * placed in the build's sidecar/dist layout is detected as the runtime, and the script fallback
 * resolves to the server.mjs beside it.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "sidecar/runtime/support.hpp"
#include "support/headless_app.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"

namespace {

using namespace runtime_test;
namespace sc = tolvi_desktop_lib::tolvi_bridge::sidecar;

TEST(RuntimeApp, ResourceDirectoryGivesTheFirstThreeRoots) {
    IsolatedTelemetry telemetry;
    TempDir resources, cwd;
    ScopedCwd in(cwd.path());
    orvanta_test::HeadlessApp app;
    ASSERT_TRUE(app.app.has_value());

    app.backend->set_resource_dir(std::nullopt);
    EXPECT_EQ(sc::runtime_search_roots(app.handle()).size(), 2u);

    app.backend->set_resource_dir(resources.path());
    const auto roots = sc::runtime_search_roots(app.handle());
    ASSERT_EQ(roots.size(), 5u);
    EXPECT_EQ(roots[0], resources / "_up_/sidecar/dist");
    EXPECT_EQ(roots[4], cwd.path() / "sidecar/dist");

    // The build's layout: the stand-in binary in sidecar/dist below the resource directory.
    const auto dist = resources / "sidecar/dist";
    write_script(dist / "tolvi-sidecar", "echo PROBE_OK\n");
    write_file(dist / "server.mjs", "");
    const auto found = sc::detect_runtime(app.handle());
    const auto* sea = std::get_if<sc::SeaBinary>(&found);
    ASSERT_NE(sea, nullptr);
    EXPECT_EQ(sea->exe, (dist / "tolvi-sidecar").string());
    EXPECT_EQ(sea->cwd, dist);

    const auto fallback = sc::resolve_sidecar_script(app.handle());
    EXPECT_EQ(fallback.args, std::vector<std::string>{(dist / "server.mjs").string()});
    EXPECT_EQ(fallback.cwd, dist);
}

}  // namespace
