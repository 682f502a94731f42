/*
 * Tests sidecar runtime detection over an ordered list of root directories. detect_runtime walks
 * the roots in order. Within a root it prefers the sidecar binary when that binary passes its
 * probe, and otherwise takes server.mjs run by Node.js, using a node in that root when there is
 * one. A binary that fails its probe gets a .broken marker and is passed over. With empty roots, a
 * development layout under the working directory runs through tsx; if nothing fits, NotFound is
 * returned and every checked candidate is logged. runtime_search_roots builds the roots from the
 * resource directory, the running program and the working directory.
 */
#include <sys/stat.h>

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "sidecar/runtime/support.hpp"
#include "testing/log_capture.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"

namespace {

using namespace runtime_test;
namespace sc = tolvi_desktop_lib::tolvi_bridge::sidecar;

// Node.js "on the search path": a `which` that knows only node, alone on PATH, so that the
// machine's own installation plays no part.
class NodeOnPath {
  public:
    // path_ is built from bin_, which is declared first and so already exists; the which script is
    // written afterwards in the body.
    NodeOnPath() : path_("PATH", bin_.path().string()) {
        write_script(bin_ / "which", "[ \"$1\" = node ] && exit 0\nexit 1\n");
    }

  private:
    TempDir bin_;
    ScopedEnv path_;
};

// Detection in a working directory of its own, without a development layout.
class RuntimeDetect : public ::testing::Test {
  protected:
    IsolatedTelemetry telemetry_;
    // Every detection here sees node as found on PATH, so a script root gets the bare program name
    // node unless the root has its own node.
    NodeOnPath node_;
    TempDir cwd_dir_;
    // cwd_dir_ is declared before cwd_, so the directory exists by the time the working directory
    // is switched into it.
    ScopedCwd cwd_{cwd_dir_.path()};
    // Parent of the numbered roots, kept apart from the working directory.
    TempDir base_;

    // Creates root0, root1 and so on under base_ and returns them in that order, which is the
    // order detect_runtime searches.
    std::vector<fs::path> roots(int count) const {
        std::vector<fs::path> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(base_ / ("root" + std::to_string(i)));
            fs::create_directories(out.back());
        }
        return out;
    }
};

// The two binaries differ only in their output: this one prints PROBE_OK, while broken_binary
// prints nothing and so fails its probe.
void healthy_binary(const fs::path& root) {
    write_script(root / "tolvi-sidecar", "echo PROBE_OK\n");
}
void broken_binary(const fs::path& root) { write_script(root / "tolvi-sidecar", "exit 0\n"); }
void script(const fs::path& root) { write_file(root / "server.mjs", "// sidecar\n"); }

// A wrong kind is recorded as a failure, and an empty NodeScript is returned so the caller's field
// checks still run.
sc::NodeScript expect_script(const sc::RuntimeKind& kind) {
    const auto* script = std::get_if<sc::NodeScript>(&kind);
    EXPECT_NE(script, nullptr);
    return script ? *script : sc::NodeScript{};
}

sc::SeaBinary expect_binary(const sc::RuntimeKind& kind) {
    const auto* sea = std::get_if<sc::SeaBinary>(&kind);
    EXPECT_NE(sea, nullptr);
    return sea ? *sea : sc::SeaBinary{};
}

TEST_F(RuntimeDetect, BinaryBeforeScriptInTheSameRoot) {
    const auto r = roots(1);
    healthy_binary(r[0]);
    script(r[0]);
    // Within one root the binary wins even with a script beside it, and it runs from its own root.
    const auto sea = expect_binary(sc::detect_runtime(r));
    EXPECT_EQ(sea.exe, (r[0] / "tolvi-sidecar").string());
    EXPECT_EQ(sea.cwd, r[0]);
}

TEST_F(RuntimeDetect, EarlierScriptBeforeLaterBinary) {
    const auto r = roots(2);
    script(r[0]);
    healthy_binary(r[1]);
    // Roots come before kinds: the script in root0 wins over the healthy binary in root1. With
    // node on PATH, the program is the bare name.
    const auto found = expect_script(sc::detect_runtime(r));
    EXPECT_EQ(found.program, "node");
    EXPECT_EQ(found.args, std::vector<std::string>{(r[0] / "server.mjs").string()});
    EXPECT_EQ(found.cwd, r[0]);
}

TEST_F(RuntimeDetect, BrokenBinaryFallsToItsRootsScript) {
    const auto r = roots(2);
    broken_binary(r[0]);
    script(r[0]);
    healthy_binary(r[1]);
    // The failed probe leaves a marker holding probe-failed, and detection stays in root0 for its
    // script instead of moving on to the healthy binary in root1.
    const auto found = expect_script(sc::detect_runtime(r));
    EXPECT_EQ(found.cwd, r[0]);
    EXPECT_EQ(read_file(r[0] / "tolvi-sidecar.broken"), "probe-failed\n");
}

// Each case changes only root0, with a healthy binary in root1. The rules are lopsided: a binary
// name that resolves to a directory is passed over, yet any existing entry named server.mjs counts
// as a script, even a directory or a pipe. Only a dangling link, which does not exist when
// followed, is no script.
TEST_F(RuntimeDetect, WhatCountsAsBinaryAndAsScript) {
    struct Case {
        const char* name;
        void (*make_root0)(const fs::path&);
        std::size_t expected_root;
        bool expect_binary;
    } const cases[] = {
        {"directory named like the binary",
         [](const fs::path& r) { fs::create_directory(r / "tolvi-sidecar"); }, 1, true},
        {"link to the binary's directory",
         [](const fs::path& r) {
             // A symlink to a directory still resolves to a directory, so root0 has no binary and
             // detection moves on to root1.
             fs::create_directory(r / "real");
             fs::create_directory_symlink(r / "real", r / "tolvi-sidecar");
         },
         1, true},
        {"script that is a directory",
         [](const fs::path& r) { fs::create_directory(r / "server.mjs"); }, 0, false},
        {"script that is a pipe",
         [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "server.mjs").c_str(), 0600), 0); }, 0,
         false},
        {"script that is a link to a file",
         [](const fs::path& r) {
             // A symlink to a regular file is accepted as the script, so root0 wins.
             write_file(r / "real.mjs", "");
             fs::create_symlink(r / "real.mjs", r / "server.mjs");
         },
         0, false},
        {"dangling link as script",
         [](const fs::path& r) { fs::create_symlink("gone", r / "server.mjs"); }, 1, true},
    };
    // A fresh base for each case keeps one case's roots out of the next.
    for (const auto& c : cases) {
        TempDir base;
        const std::vector<fs::path> r = {base / "a", base / "b"};
        fs::create_directories(r[0]);
        fs::create_directories(r[1]);
        c.make_root0(r[0]);
        healthy_binary(r[1]);

        const auto kind = sc::detect_runtime(r);

        if (c.expect_binary) {
            EXPECT_EQ(expect_binary(kind).cwd, r[c.expected_root]) << c.name;
        } else {
            EXPECT_EQ(expect_script(kind).cwd, r[c.expected_root]) << c.name;
        }
        // symlink_status counts even a dangling marker link. No marker may exist, because no case
        // puts a failing binary in root0.
        EXPECT_FALSE(fs::exists(fs::symlink_status(r[0] / "tolvi-sidecar.broken"))) << c.name;
    }
}

TEST_F(RuntimeDetect, RootsOwnNodeWinsAndIsAnnounced) {
    const auto r = roots(1);
    script(r[0]);
    // A node executable in the root wins over the node on PATH and is used by its full path.
    write_script(r[0] / "node", "exit 0\n");
    platform::logging::ScopedCapture capture;

    const auto found = expect_script(sc::detect_runtime(r));

    EXPECT_EQ(found.program, (r[0] / "node").string());
    EXPECT_EQ(found.args, std::vector<std::string>{(r[0] / "server.mjs").string()});
    // The announcement is logged once at info level, with both paths passed through quoted_text.
    const auto said = capture.sink().matching("[runtime] Found bundled Node.js ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].message, "[runtime] Found bundled Node.js " +
                                   sc::quoted_text((r[0] / "node").string()) + " with script " +
                                   sc::quoted_text((r[0] / "server.mjs").string()));
    EXPECT_EQ(said[0].level, spdlog::level::info);
}

TEST_F(RuntimeDetect, BundledNodeMustNotBeADirectory) {
    const auto r = roots(1);
    fs::create_directory(r[0] / "node");
    // A directory named node is not a bundled Node.js.
    EXPECT_FALSE(sc::find_bundled_node(r[0]).has_value());
    write_file(r[0] / "real-node", "");
    // A file under another name is never looked for, so nothing is found yet.
    EXPECT_FALSE(sc::find_bundled_node(r[0]).has_value());
    fs::remove(r[0] / "node");
    fs::create_symlink(r[0] / "real-node", r[0] / "node");
    // Once node is a symlink to a file, it is returned as the link's own path, not as its target.
    EXPECT_EQ(sc::find_bundled_node(r[0]), r[0] / "node");
}

TEST_F(RuntimeDetect, NothingFoundNamesEveryCandidate) {
    const auto r = roots(2);
    platform::logging::ScopedCapture capture;

    EXPECT_TRUE(std::holds_alternative<sc::NotFound>(sc::detect_runtime(r)));

    const auto said =
        capture.sink().matching("[runtime] No sidecar runtime found. Checked roots: ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].level, spdlog::level::err);
    EXPECT_EQ(said[0].message, "[runtime] No sidecar runtime found. Checked roots: [" +
                                   sc::quoted_text((r[0] / "tolvi-sidecar").string()) + ", " +
                                   sc::quoted_text((r[1] / "tolvi-sidecar").string()) + "] (cwd " +
                                   sc::quoted_text(fs::current_path().string()) + ")");
}

TEST_F(RuntimeDetect, UnreadableWorkingDirectoryIsNoError) {
    const auto gone = cwd_dir_ / "gone";
    fs::create_directory(gone);
    ScopedCwd inside(gone);
    // Removing the directory while inside it leaves a working directory that can no longer be
    // resolved.
    fs::remove(gone);
    platform::logging::ScopedCapture capture;

    EXPECT_TRUE(std::holds_alternative<sc::NotFound>(sc::detect_runtime(std::vector<fs::path>{})));
    // The unreadable working directory appears as an empty quoted cwd, not as a failure.
    EXPECT_EQ(capture.sink().matching("Checked roots: [] (cwd \"\")").size(), 1u);

    const auto fallback = sc::resolve_sidecar_script(std::vector<fs::path>{});
    // The fallback then runs from ".", and the roots built without a resource directory lose their
    // working-directory root, leaving one instead of two.
    EXPECT_EQ(fallback.cwd, fs::path("."));
    EXPECT_EQ(sc::runtime_search_roots(std::nullopt).size(), 1u);
}

TEST_F(RuntimeDetect, DevelopmentLayoutRunsTsxWithTheBareName) {
    const auto cwd = fs::current_path();
    write_file(cwd / "sidecar" / "src" / "server.ts", "");
    platform::logging::ScopedCapture capture;

    const auto found = expect_script(sc::detect_runtime(std::vector<fs::path>{}));

    // Even in development the program is the bare name node, with tsx loaded through --import and
    // an absolute cwd at sidecar/src.
    EXPECT_EQ(found.program, "node");
    EXPECT_EQ(found.args, (std::vector<std::string>{"--import", "tsx",
                                                    (cwd / "sidecar/src/server.ts").string()}));
    EXPECT_EQ(found.cwd, cwd / "sidecar" / "src");
    EXPECT_EQ(capture.sink().matching("[runtime] Dev mode: using tsx (absolute cwd)").size(), 1u);
}

TEST(RuntimeDevLayout, BareNameEvenWhenNodeIsFoundAtAFixedPlace) {
    IsolatedTelemetry telemetry;
    TempDir bin, home, cwd;
    ScopedEnv path("PATH", bin.path().string());
    ScopedEnv home_env("HOME", home.path().string());
    ScopedCwd in(cwd.path());
    // which finds nothing, yet find_node still finds the node under HOME's .local/bin, as the two
    // asserts confirm.
    write_script(bin / "which", "exit 1\n");
    write_script(home / ".local/bin/node", "exit 0\n");
    write_file(cwd / "sidecar/src/server.ts", "");
    ASSERT_TRUE(sc::find_node().has_value());
    ASSERT_NE(sc::find_node(), "node");

    const auto found = expect_script(sc::detect_runtime(std::vector<fs::path>{}));

    // Development mode ignores that fixed-place path and still uses the bare name.
    EXPECT_EQ(found.program, "node");
}

TEST_F(RuntimeDetect, LastResortCommand) {
    // With no roots at all, the command is node with a relative sidecar/dist/server.mjs, run in
    // the working directory.
    const auto none = sc::resolve_sidecar_script(std::vector<fs::path>{});
    EXPECT_EQ(none.program, "node");
    EXPECT_EQ(none.args, std::vector<std::string>{"sidecar/dist/server.mjs"});
    EXPECT_EQ(none.cwd, fs::current_path());

    // root0 is empty, root1 has a script and its own node, and root2 has only a script. The first
    // root with a script wins and brings its node with it.
    const auto r = roots(3);
    script(r[1]);
    write_script(r[1] / "node", "exit 0\n");
    script(r[2]);
    const auto first = sc::resolve_sidecar_script(r);
    EXPECT_EQ(first.program, (r[1] / "node").string());
    EXPECT_EQ(first.args, std::vector<std::string>{(r[1] / "server.mjs").string()});
    EXPECT_EQ(first.cwd, r[1]);
}

TEST(RuntimeRoots, FiveRootsInOrder) {
    // The order is _up_/sidecar/dist, sidecar/dist, then the resource directory itself, then four
    // levels up from the program's directory, then sidecar/dist under the working directory. The
    // program's parent /opt/app/bin is joined with ../../../../ without normalising.
    const auto roots = sc::runtime_search_roots(fs::path("/res"), fs::path("/opt/app/bin/prog"),
                                                fs::path("/work"));
    const std::vector<std::string> expected = {"/res/_up_/sidecar/dist", "/res/sidecar/dist",
                                               "/res", "/opt/app/bin/../../../../sidecar/dist",
                                               "/work/sidecar/dist"};
    ASSERT_EQ(roots.size(), expected.size());
    for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_EQ(roots[i].native(), expected[i]);
}

TEST(RuntimeRoots, UnknownBasesLeaveTheirRootsOut) {
    // A missing program or working directory drops only its own root, and a missing resource
    // directory drops its three. With all three missing, no roots are left.
    EXPECT_EQ(sc::runtime_search_roots(std::nullopt, fs::path("/a/prog"), fs::path("/w")),
              (std::vector<fs::path>{"/a/../../../../sidecar/dist", "/w/sidecar/dist"}));
    EXPECT_EQ(sc::runtime_search_roots(fs::path("/res"), std::nullopt, std::nullopt),
              (std::vector<fs::path>{"/res/_up_/sidecar/dist", "/res/sidecar/dist", "/res"}));
    EXPECT_TRUE(sc::runtime_search_roots(std::nullopt, std::nullopt, std::nullopt).empty());
}

TEST(RuntimeRoots, RunningProgramAndWorkingDirectory) {
    // The one-argument form takes the program from /proc/self/exe and the working directory from
    // the process. With no resource directory, those two roots are all there is.
    const auto roots = sc::runtime_search_roots(std::nullopt);
    ASSERT_EQ(roots.size(), 2u);
    const auto exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(roots[0], exe_dir / "../../../../sidecar/dist");
    EXPECT_EQ(roots[1], fs::current_path() / "sidecar/dist");
}

}  // namespace
