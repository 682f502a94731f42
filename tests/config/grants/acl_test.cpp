/*
 * Checks the gate in front of page commands. Unknown or ungranted names are refused with the
 * not_allowed text. Granted plugin commands pass only for the main window's local pages. The app's
 * native commands run without a grant locally but are refused from a remote origin. Each test
 * builds its own PageApp and asserts it built before calling it; the grant table is read from a
 * separately built app context.
 */
#include <gtest/gtest.h>

#include "page_app.hpp"

namespace {

using framework::Json;
using orvanta_test::not_allowed;
using orvanta_test::PageApp;

// The list mixes commands of known plugins, a plugin name that matches no plugin and a bare
// "plugin:os" with no command part. Every one must earn the same refusal, not a not-found or parse
// error.
TEST(PageAcl, CommandsOutsideTheGrantsAreRefused) {
    PageApp page;
    ASSERT_TRUE(page.built());
    for (const char* name : {
             "plugin:os|hostname",
             "plugin:window|close",
             "plugin:window|minimize",
             "plugin:window|set_title",
             "plugin:window|set_position",
             "plugin:window|set_size",
             "plugin:window|create",
             "plugin:webview|create_webview",
             "plugin:webview|create_webview_window",
             "plugin:updater|check",
             "plugin:updater|download",
             "plugin:updater|install",
             "plugin:updater|download_and_install",
             "plugin:fs|read_file",
             "plugin:fs|write_file",
             "plugin:fs|read_dir",
             "plugin:fs|mkdir",
             "plugin:fs|exists",
             "plugin:fs|stat",
             "plugin:fs|open",
             "plugin:fs|read_text_file",
             "plugin:fs|remove",
             "plugin:shell|spawn",
             "plugin:shell|kill",
             "plugin:shell|stdin_write",
             "plugin:nothing|at_all",
             "plugin:os",
         }) {
        SCOPED_TRACE(name);
        // The path and label arguments show that what a page sends gives it no way past the check.
        auto answer = page.call(name, Json{{"path", "/etc/passwd"}, {"label", "main"}});
        ASSERT_FALSE(answer.has_value());
        // Exact equality with not_allowed(name) means a command that reached its handler and
        // failed there would not pass.
        EXPECT_EQ(answer.error(), not_allowed(name));
    }
}

// Whatever a granted command then answers, the authority let it through for the main window's
// own pages, and only for them.
TEST(PageAcl, GrantsHoldOnlyForTheMainWindowsLocalPages) {
    PageApp page;
    ASSERT_TRUE(page.built());
    const auto context =
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
    // Only the keys of allowed() matter here; each is used as the full command name to call.
    for (const auto& [key, grants] : context.authority->allowed()) {
        SCOPED_TRACE(key);
        // The call's defaults stand for the main window's local page. A granted command may still
        // fail on its missing arguments, so only a refusal by the authority is ruled out.
        auto local = page.call(key);
        if (!local) {
            EXPECT_NE(local.error(), not_allowed(key));
        }
        // Same command and arguments, but from a window labelled "second": the grant is tied to
        // the window.
        auto second = page.call(key, Json::object(), "second");
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), not_allowed(key));
        // From main, but from a remote URL: the grant is also tied to the page's origin.
        auto remote = page.call(key, Json::object(), "main", "https://example.com/index.html");
        ASSERT_FALSE(remote.has_value());
        EXPECT_EQ(remote.error(), not_allowed(key));
    }
}

TEST(PageAcl, NativeCommandsNeedNoGrantOnLocalPages) {
    const std::vector<std::string> native = {
        "get_app_version",    "check_for_update",  "install_update",  "restart_sidecar",
        "get_sidecar_status", "get_sidecar_token", "cli_export_logs", "cli_status",
        "cli_run_workflow",   "execute_command",   "list_directory",  "write_file",
        "read_file",          "get_recent_events", "list_agents",     "list_memories",
        "list_goals",         "cancel_workflow",   "start_workflow",  "get_workflow",
        "list_workflows",     "get_health",
    };
    // Pins the count so that an edited list cannot silently shrink the set compared with
    // handled_commands below.
    ASSERT_EQ(native.size(), 22u);
    PageApp page;
    ASSERT_TRUE(page.built());
    for (const auto& name : native) {
        SCOPED_TRACE(name);
        // The remote call comes first and must be refused, so it should add nothing to the handled
        // list.
        auto remote = page.call(name, Json::object(), "main", "https://example.com/");
        ASSERT_FALSE(remote.has_value());
        EXPECT_EQ(remote.error(), not_allowed(name));
        auto local = page.call(name);
        EXPECT_TRUE(local.has_value()) << local.error();
    }
    // The handled list must equal the local calls in the order they were made, so none of the
    // refused remote calls may appear in it.
    EXPECT_EQ(page.handled_commands(), native);
}

}  // namespace
