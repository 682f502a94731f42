// Native dialogs in the real window, driven through their own buttons as a user would.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/plugins.hpp"
#include "support/scratch.hpp"
#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// Builds the Options for a one-page app with the dialog plugin loaded and grants for its open,
// save and message commands.
Options page(const std::string& script) {
    Options options;
    options.files = module_page(script);
    options.grants = {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message"};
    options.plugins.push_back(framework::plugins::dialog());
    return options;
}

// The dialog that is open over the application's window, once it is there.
GtkDialog* open_dialog() {
    // Stays null when no matching dialog appears within 20 seconds; every caller asserts that it
    // is not null.
    GtkDialog* found = nullptr;
    WindowApp::pump_until(
        [&] {
            for (GtkWindow* each : toplevel_windows()) {
                // Only a visible dialog that is transient for the app's main window counts, so
                // other top-level windows are skipped.
                if (GTK_IS_DIALOG(each) && gtk_widget_get_visible(GTK_WIDGET(each)) &&
                    gtk_window_get_transient_for(each) == WindowApp::window())
                    found = GTK_DIALOG(each);
            }
            return found != nullptr;
        },
        20s);
    return found;
}

// Clicks the dialog's button with that response, as the user's click does.
void click(GtkDialog* dialog, gint response) {
    // Looks up the button by its response id; a dialog with no button for that response fails the
    // test here.
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
}

// Selects the file in the dialog's chooser and waits until the chooser reports exactly that file
// as its filename.
void choose(GtkDialog* dialog, const std::filesystem::path& file) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, file.c_str()));
    // The chooser reads the folder before the selection holds.
    EXPECT_TRUE(WindowApp::pump_until(
        [&] {
            gchar* chosen = gtk_file_chooser_get_filename(chooser);
            const bool same = chosen && file == chosen;
            g_free(chosen);
            return same;
        },
        20s));
}

TEST(Dialogs, OpenAnswersWithTheFileTheUserChoseWhileTheLoopServesOtherCalls) {
    orvanta_test::TempDir dir;
    const auto file = dir.path() / "notes.txt";
    std::ofstream(file) << "x";
    // The open call is not awaited, so the page reports "served" while the dialog is still up,
    // which shows the loop keeps serving other calls.
    WindowApp app(page(R"js(
const chosen = bridge.invoke("plugin:dialog|open", {
  title: "Pick notes", defaultPath: )js" +
                       Json(dir.path().string()).dump() + R"js(,
  filters: [{ name: "Text", extensions: ["txt"] }],
});
await bridge.invoke("report", { name: "served", value: "while the dialog is open" });
await bridge.invoke("report", { name: "opened", value: await chosen });
)js"));
    ASSERT_EQ(app.report("served"), Json("while the dialog is open"));
    GtkDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Pick notes");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    // Nothing is answered before the user acts on the dialog.
    EXPECT_FALSE(app.has_report("opened"));
    choose(dialog, file);
    click(dialog, GTK_RESPONSE_ACCEPT);
    // Accepting answers with the chosen file's full path as a string.
    EXPECT_EQ(app.report("opened"), Json(file.string()));
}

// Cancelling answers null, even for an open dialog that allows multiple files.
TEST(Dialogs, CancelledOpenAnswersNull) {
    WindowApp app(page(R"js(
await bridge.invoke("report", { name: "opened",
  value: { answer: await bridge.invoke("plugin:dialog|open", { multiple: true }) } });
)js"));
    GtkDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    click(dialog, GTK_RESPONSE_CANCEL);
    EXPECT_EQ(app.report("opened"), Json({{"answer", nullptr}}));
}

TEST(Dialogs, SaveAnswersWithTheNameTheUserGave) {
    orvanta_test::TempDir dir;
    WindowApp app(page(R"js(
await bridge.invoke("report", { name: "saved", value: await bridge.invoke("plugin:dialog|save", {
  defaultPath: )js" + Json((dir.path() / "draft.md").string()).dump() +
                       R"js( }) });
)js"));
    GtkDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Waits until the chooser has moved into the folder of defaultPath before the typed name
    // replaces "draft.md".
    EXPECT_TRUE(WindowApp::pump_until(
        [&] {
            gchar* folder = gtk_file_chooser_get_current_folder(chooser);
            const bool there = folder && dir.path() == folder;
            g_free(folder);
            return there;
        },
        20s));
    gtk_file_chooser_set_current_name(chooser, "report.md");
    click(dialog, GTK_RESPONSE_ACCEPT);
    // The answer is the chooser's folder joined with the name the user typed.
    EXPECT_EQ(app.report("saved"), Json((dir.path() / "report.md").string()));
}

TEST(Dialogs, MessageAnswersWithTheButtonPressedOrItsCancelWhenClosed) {
    WindowApp app(page(R"js(
const first = await bridge.invoke("plugin:dialog|message",
  { message: "Replace the file?", title: "Files", kind: "warning", buttons: "YesNo" });
await bridge.invoke("report", { name: "first", value: first });
const second = await bridge.invoke("plugin:dialog|message",
  { message: "Leave?", buttons: { ok: "Leave", cancel: "Stay" } });
await bridge.invoke("report", { name: "second", value: second });
)js"));
    GtkDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Files");
    click(dialog, 1);  // "No", the second button from the left
    // The message answers with the label of the button that was pressed.
    EXPECT_EQ(app.report("first"), Json("No"));
    dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    // With custom buttons, the ok button has response id 0 and carries the given label.
    GtkWidget* leave = gtk_dialog_get_widget_for_response(dialog, 0);
    ASSERT_NE(leave, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(leave)), "Leave");
    // The window manager's close button.
    gtk_window_close(GTK_WINDOW(dialog));
    // Closing the dialog without pressing a button answers with the cancel button's label.
    EXPECT_EQ(app.report("second"), Json("Stay"));
}

TEST(Dialogs, ClosingTheWindowAnswersAnOpenDialog) {
    WindowApp app(page("await bridge.invoke('report', { name: 'loaded' });"));
    ASSERT_TRUE(app.report("loaded"));
    // Each slot is filled when its resolver runs; an empty slot means that call has not been
    // answered yet.
    std::optional<framework::InvokeResult> answers[2];
    const std::pair<const char*, Json> calls[] = {
        {"open", Json::object()},
        {"message", {{"message", "Still there?"}, {"buttons", "OkCancel"}}},
    };
    // Calls the dialog plugin's handler directly on the main window, without a page script, to
    // leave two calls pending at the same time.
    for (std::size_t i = 0; i < 2; ++i) {
        framework::Invoke call;
        call.command = calls[i].first;
        call.args = calls[i].second;
        call.window_label = call.webview_label = "main";
        call.resolver = framework::Resolver(
            call.command, [&answers, i](framework::InvokeResult result) { answers[i] = result; });
        ASSERT_TRUE(app.app().plugin("dialog")->handle(call.command, call));
    }
    ASSERT_NE(open_dialog(), nullptr);
    // Destroying the main window while the dialogs are pending must answer both calls.
    gtk_widget_destroy(GTK_WIDGET(WindowApp::window()));
    ASSERT_TRUE(WindowApp::pump_until([&] { return answers[0] && answers[1]; }, 20s));
    ASSERT_TRUE(answers[0]->has_value());
    // The open call answers null and the OkCancel message answers "Cancel", the same answers as
    // when each dialog is cancelled.
    EXPECT_EQ(answers[0]->value(), nullptr);
    ASSERT_TRUE(answers[1]->has_value());
    EXPECT_EQ(answers[1]->value(), "Cancel");
}

}  // namespace
}  // namespace orvanta_window_test
