/*
 * Tests how find_node looks for a Node.js executable, and the helpers it is built from. The bare
 * name `node` comes first when the search path's `which` knows it. After that come fixed candidate
 * paths, then the newest nvm installation, then an fnm installation under HOME, and last a version
 * manager asked for its node. FakeTools replaces PATH with one folder holding a scripted `which`
 * and any fake tools, and ScopedEnv sets HOME and NVM_DIR, so each step can be made to succeed or
 * fail on its own. Most tests are tables run in a loop, with each case's name printed on failure.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sidecar/runtime/support.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"

namespace {

using namespace runtime_test;
namespace sc = tolvi_desktop_lib::tolvi_bridge::sidecar;

// A search path of one folder of fake tools; `which` answers yes for exactly the names given.
class FakeTools {
  public:
    // path_ is initialised after bin_ because the members are declared in that order, so
    // bin_.path() already exists here. PATH then names only this folder for the object's lifetime.
    explicit FakeTools(const std::vector<std::string>& known)
        : path_("PATH", bin_.path().string()) {
        // The generated `which` exits 0 for a listed name and 1 for anything else. For example,
        // known {"node"} yields the line `'node') exit 0 ;;`. Names are put in single quotes, so
        // they must hold none.
        std::string body = "case \"$1\" in\n";
        for (const auto& name : known) body += "  '" + name + "') exit 0 ;;\n";
        body += "esac\nexit 1\n";
        write_script(bin_ / "which", body);
    }
    // Adds an executable script named name to the search-path folder; `which` still answers only
    // for the names given to the constructor.
    void tool(const std::string& name, const std::string& body) { write_script(bin_ / name, body); }
    fs::path dir() const { return bin_.path(); }

  private:
    TempDir bin_;
    ScopedEnv path_;
};

void node_at(const fs::path& path) { write_script(path, "exit 0\n"); }

TEST(RuntimeNodeSearch, NodeOnTheSearchPathIsTheBareName) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    FakeTools tools({"node"});
    const auto fixed = home / "fixed/node";
    node_at(fixed);
    node_at(home / ".local/bin/node");

    // The search-path answer wins even though ~/.local/bin/node, a fixed candidate, exists, and
    // also over an explicitly given candidate.
    EXPECT_EQ(sc::find_node(), "node");
    EXPECT_EQ(sc::find_node({fixed.string()}), "node");
}

TEST(RuntimeNodeSearch, FixedCandidatesInOrder) {
    EXPECT_EQ(
        sc::fixed_node_candidates("/home/u"),
        (std::vector<std::string>{
            "/usr/local/bin/node", "/opt/homebrew/bin/node", "/usr/bin/node",
            "/home/u/.local/bin/node", "/home/u/.nodenv/shims/node", "/home/u/.volta/bin/node",
            "/opt/homebrew/opt/node@24/bin/node", "/opt/homebrew/opt/node@22/bin/node",
            "/opt/homebrew/opt/node@20/bin/node", "/opt/homebrew/opt/node@18/bin/node"}));
}

TEST(RuntimeNodeSearch, FixedCandidateByWhichOrByExistence) {
    TempDir dir;
    // Working inside dir makes relative/node exist relative to the current folder, so the relative
    // case shows that existence alone is not enough for a relative path.
    ScopedCwd in(dir.path());
    FakeTools tools({"known-to-which"});
    node_at(dir / "present/node");
    node_at(dir / "relative/node");
    const std::string present = (dir / "present/node").string();
    const std::string missing = (dir / "missing/node").string();

    // A candidate is taken when it is absolute and present, or when `which` knows it, and the
    // first such in list order wins. For example, known-to-which beats present, which comes after
    // it.
    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        std::optional<std::string> expected;
    } const cases[] = {
        {"absolute and present", {missing, present}, present},
        {"which says yes", {missing, "known-to-which", present}, "known-to-which"},
        {"relative paths must pass which", {"relative/node", present}, present},
        {"none", {missing, "relative/node"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sc::first_fixed_node(c.candidates), c.expected) << c.name;
}

TEST(RuntimeNodeSearch, NvmVersionOfAFolderName) {
    // In these cases one leading v is dropped, the rest is split on dots, and only pieces that
    // read as 32-bit unsigned numbers are kept. So v+21.x.3 gives {21, 3}, v4294967296.1 loses its
    // overflowing piece and gives {1}, v-1.2 gives {2}, v1..2 drops the empty piece, and vv1 gives
    // {} because v1 is no number.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> version;
    } const cases[] = {
        {"v20.1.0", {20, 1, 0}}, {"20.1", {20, 1}},      {"vv1", {}},
        {"v+21.x.3", {21, 3}},   {"v4294967296.1", {1}}, {"v4294967295", {4294967295u}},
        {"v-1.2", {2}},          {"v1..2", {1, 2}},      {"v", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sc::nvm_version(c.name), c.version) << c.name;
}

TEST(RuntimeNodeSearch, NewestNvmVersionWins) {
    TempDir versions;
    for (const char* name : {"v18.17.0", "v20.1.0", "v20.1", "20.1.0", "v99.0.0"}) {
        fs::create_directories(versions / name);
        // v99.0.0 gets a folder but no bin/node, so it is the newest version yet never usable.
        if (std::string(name) != "v99.0.0") node_at(versions / name / "bin/node");
    }
    const auto entry = [&](const char* name) { return versions / name; };
    const auto node = [&](const char* name) { return (versions / name / "bin/node").string(); };

    // Versions compare piece by piece, so in the first case v20.1.0 beats v20.1. Among equal
    // versions the earlier entry in the listing wins, and entries without bin/node are passed
    // over.
    struct Case {
        const char* name;
        std::vector<fs::path> listing;
        std::optional<std::string> expected;
    } const cases[] = {
        {"greatest", {entry("v18.17.0"), entry("v20.1.0"), entry("v20.1")}, node("v20.1.0")},
        {"longer beats its prefix", {entry("v20.1"), entry("v18.17.0")}, node("v20.1")},
        {"equal keeps the first", {entry("v20.1.0"), entry("20.1.0")}, node("v20.1.0")},
        {"equal keeps the first, reversed", {entry("20.1.0"), entry("v20.1.0")}, node("20.1.0")},
        {"entry without node skipped", {entry("v99.0.0"), entry("v18.17.0")}, node("v18.17.0")},
        {"nothing usable", {entry("v99.0.0")}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sc::newest_nvm_node(c.listing), c.expected) << c.name;
}

TEST(RuntimeNodeSearch, NvmDirectoryListing) {
    TempDir nvm;
    for (const char* name : {"v18.17.0", "v20.1.0", "v20.1"}) {
        node_at(nvm / "versions/node" / name / "bin/node");
    }
    // find_nvm_node looks under versions/node of the given folder and picks the newest, here
    // v20.1.0 over v20.1 and v18.17.0; a folder without that subtree gives nothing.
    EXPECT_EQ(sc::find_nvm_node(nvm.path()), (nvm / "versions/node/v20.1.0/bin/node").string());

    TempDir empty;
    EXPECT_EQ(sc::find_nvm_node(empty.path()), std::nullopt);
}

TEST(RuntimeNodeSearch, NvmDirectoryFromTheEnvironment) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv nvm("NVM_DIR", "/opt/nvm");
        EXPECT_EQ(sc::nvm_directory(), fs::path("/opt/nvm"));
    }
    {
        // A value holding the byte 0xff, which is not valid UTF-8, is ignored in favour of
        // HOME/.nvm, just as an unset NVM_DIR is.
        ScopedEnv nvm("NVM_DIR", std::string("/opt/\xff"));
        EXPECT_EQ(sc::nvm_directory(), fs::path("/home/someone/.nvm"));
    }
    ScopedEnv nvm("NVM_DIR", std::nullopt);
    EXPECT_EQ(sc::nvm_directory(), fs::path("/home/someone/.nvm"));
}

TEST(RuntimeNodeSearch, FnmTakesTheFirstInstallation) {
    TempDir home;
    // The v18.0.0 installation has no bin/node, so only the v20.0.0 one can be returned.
    fs::create_directories(home / ".fnm/node-versions/v18.0.0/installation");
    node_at(home / ".fnm/node-versions/v20.0.0/installation/bin/node");

    EXPECT_EQ(sc::find_fnm_node(home.path()),
              (home / ".fnm/node-versions/v20.0.0/installation/bin/node").string());

    TempDir empty;
    EXPECT_EQ(sc::find_fnm_node(empty.path()), std::nullopt);
}

TEST(RuntimeNodeSearch, ManagersAskedInTurn) {
    TempDir dir;
    node_at(dir / "volta-node");
    FakeTools tools({"fnm", "nodenv", "volta"});
    // fnm answers with a path that is not there; nodenv is known to `which` but cannot run; nvm
    // is unknown; volta answers with white space around a real path and a failing status.
    tools.tool("fnm", "echo /nowhere/node\n");
    tools.tool("nvm", "echo '" + (dir / "volta-node").string() + "'\n");
    tools.tool("volta", "[ \"$1 $2\" = 'which node' ] || exit 1\nprintf '  %s \\n' '" +
                            (dir / "volta-node").string() + "'\nexit 7\n");

    // Only volta's answer survives, trimmed of its spaces and accepted although it exits 7.
    // Without volta in the list every manager fails and the result is empty.
    EXPECT_EQ(sc::find_managed_node({"fnm", "nvm", "nodenv", "volta"}),
              (dir / "volta-node").string());
    EXPECT_EQ(sc::find_managed_node({"fnm", "nvm", "nodenv"}), std::nullopt);
}

// Each later source is used only when the earlier ones have nothing.
TEST(RuntimeNodeSearch, StepsInOrder) {
    struct Case {
        const char* name;
        bool fixed, nvm, fnm, manager;
        const char* expected;  // a subpath of the test folder, or "" for none
    } const cases[] = {
        {"fixed first", true, true, true, true, "fixed/node"},
        {"then nvm", false, true, true, true, "nvm/versions/node/v1/bin/node"},
        {"then fnm", false, false, true, true, "home/.fnm/node-versions/a/installation/bin/node"},
        {"then a manager", false, false, false, true, "managed/node"},
        {"nothing anywhere", false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "home");
        ScopedEnv home("HOME", (dir / "home").string());
        ScopedEnv nvm_dir("NVM_DIR", (dir / "nvm").string());
        // `which` knows only volta, and only in the manager case. It never knows node, so the
        // search-path step fails in every case here.
        FakeTools tools(c.manager ? std::vector<std::string>{"volta"} : std::vector<std::string>{});
        if (c.fixed) node_at(dir / "fixed/node");
        if (c.nvm) node_at(dir / "nvm/versions/node/v1/bin/node");
        if (c.fnm) node_at(dir / "home/.fnm/node-versions/a/installation/bin/node");
        // The managed node and volta's script exist in every case; whether volta is consulted
        // depends only on what `which` knows.
        node_at(dir / "managed/node");
        tools.tool("volta", "echo '" + (dir / "managed/node").string() + "'\n");

        const auto found = sc::find_node({(dir / "fixed/node").string()});

        if (*c.expected == '\0') {
            EXPECT_EQ(found, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(found, (dir / c.expected).string()) << c.name;
        }
    }
}

}  // namespace
