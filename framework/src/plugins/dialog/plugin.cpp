// The dialog plugin: native open, save and message dialogs, modal to the calling window. The
// answer comes when the user has chosen; the loop serves other calls meanwhile.
#include "framework/app.hpp"
#include "framework/desktop.hpp"
#include "framework/plugins.hpp"
#include "plugins/dialog/options.hpp"

namespace framework::plugins {
namespace {

class DialogPlugin final : public ConfiguredPlugin {
  public:
    DialogPlugin() : ConfiguredPlugin("dialog") {}

    // Each known command resolves or rejects its own invoke, either now or later from a dialog
    // callback, so handle returns true at once.
    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "open") return file(invoke, FileDialog::Mode::Open), true;
        if (command == "save") return file(invoke, FileDialog::Mode::Save), true;
        if (command == "message") return message(invoke), true;
        return false;
    }

  protected:
    // Only the handle is kept; nothing is read from the plugin's configuration.
    std::expected<void, std::string> configure(const AppHandle& app) override {
        app_ = app;
        return {};
    }

  private:
    void file(Invoke& invoke, FileDialog::Mode mode) {
        auto dialog = dialog_args::read_file_dialog(invoke, mode);
        if (!dialog) return void(invoke.resolver.reject(dialog.error()));
        // A null desktop means the application is gone, so the call is rejected and no dialog is
        // shown.
        Desktop* desktop = app_.desktop();
        if (!desktop) return void(invoke.resolver.reject("the application is gone"));
        // One copy goes to the desktop to be shown, and the other stays in the callback, because
        // file_answer still needs the multiple flag once the user has chosen.
        FileDialog shown = *dialog;
        desktop->show_file_dialog(
            invoke.window_label, std::move(shown),
            [resolver = invoke.resolver, dialog = std::move(*dialog)](auto chosen) {
                resolver.resolve(dialog_args::file_answer(dialog, chosen));
            });
    }

    void message(Invoke& invoke) {
        auto request = dialog_args::read_message_dialog(invoke);
        if (!request) return void(invoke.resolver.reject(request.error()));
        Desktop* desktop = app_.desktop();
        if (!desktop) return void(invoke.resolver.reject("the application is gone"));
        // The labels are copied before the dialog is moved away, so the callback can still turn a
        // pressed index into its label.
        auto labels = request->dialog.buttons;
        const std::size_t dismiss = request->dismiss_button;
        desktop->show_message_dialog(
            invoke.window_label, std::move(request->dialog),
            [resolver = invoke.resolver, labels = std::move(labels),
             dismiss](std::optional<std::size_t> pressed) {
                // No press, or an index out of range, falls back to the dismiss button: with
                // ["Ok", "Cancel"], a closed dialog answers "Cancel".
                const std::size_t index = pressed && *pressed < labels.size() ? *pressed : dismiss;
                resolver.resolve(labels[index]);
            });
    }

    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace framework::plugins
