#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "standin.hpp"
#include "tolvi_bridge/contract.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/spawn.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace {

using namespace standin_test;
namespace sidecar = tolvi_desktop_lib::tolvi_bridge::sidecar;
namespace contract = tolvi_desktop_lib::tolvi_bridge::contract;

TEST(StandInLaunch, HostLaunchesTheStandInAndItsOutputLandsInTheRuntimeLog) {
    // The config folder and port below are set with setenv and are not restored, so they stay set
    // for the rest of the process.
    TempDir dir;
    ::setenv("TOLVI_CONFIG_DIR", dir.path().c_str(), 1);
    ::setenv("TOLVI_SIDECAR_PORT", std::to_string(free_port()).c_str(), 1);
    // Read after the variables are set, so port is the free one chosen above.
    const auto port = sidecar::sidecar_port();
    const auto token = sidecar::sidecar_token();

    auto child = sidecar::spawn_sidecar_runtime(ORVANTA_SIDECAR_BIN, {}, dir.path());
    ASSERT_TRUE(child.has_value()) << child.error();
    Reaper reaper{*child};
    ASSERT_TRUE(wait_healthy(port, token));

    httplib::Client client("127.0.0.1", port);
    const auto [name, value] = contract::bearer_header(token);
    auto agents = client.Get(std::string(contract::kAgentsPath), {{name, value}});
    ASSERT_TRUE(agents);
    EXPECT_EQ(agents->status, 200);
    auto bye = client.Post(std::string(contract::kShutdownPath), {{name, value}}, "", 0, "");
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->status, 200);
    const auto status = wait_for_end(*child, 10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);

    const std::string log = read_file(dir / "sidecar-runtime.log");
    // ORVANTA_SIDECAR_BIN is pasted between string literals, so it must expand to one; args=[]
    // matches the empty argument list passed to the spawn.
    EXPECT_NE(log.find("] [spawn] attempt #1 exe=" ORVANTA_SIDECAR_BIN " args=[] "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[tolvi-sidecar] listening on 127.0.0.1:" + std::to_string(port) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[tolvi-sidecar] GET /api/v1/agents 200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[tolvi-sidecar] POST /api/shutdown 200\n"), std::string::npos) << log;
    EXPECT_EQ(sidecar::diagnostics()["runtime"], "sea");
}

}  // namespace
