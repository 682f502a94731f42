// Native dialogs, modal to their window. They run on the main loop like everything else: shown
// here, answered from their response signal, so other calls keep being served meanwhile.
#include <cctype>
#include <utility>

#include "gtk/gtk_desktop.hpp"

namespace framework::gtk {
namespace {

namespace fs = std::filesystem;

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so a bad default path just skips the preset.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Same non-throwing test; a symlink to a file counts, while a folder or a missing path does not.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string upper(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Each FileFilter becomes one GTK filter that matches when any of its patterns does. "png" adds
// "*.png" and "*.PNG". "Png" adds "*.Png" and "*.PNG" but not "*.png". "*" matches every file.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            if (extension == "*") {
                gtk_file_filter_add_pattern(f, "*");
                continue;
            }
            // Patterns are case-sensitive; files from other systems often carry upper case.
            gtk_file_filter_add_pattern(f, ("*." + extension).c_str());
            if (upper(extension) != extension)
                gtk_file_filter_add_pattern(f, ("*." + upper(extension)).c_str());
        }
        gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
}

// A folder path opens the chooser there. Otherwise the chooser opens in the parent folder if it
// exists. Save then prefills the name even for a file not yet there, for example "/tmp/out.txt"
// gives folder /tmp and name "out.txt", while Open selects the path only when it is an existing
// regular file.
void preset_path(GtkFileChooser* chooser, const FileDialog& dialog) {
    if (!dialog.default_path) return;
    const fs::path& path = *dialog.default_path;
    if (is_folder(path)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // A bare name such as "out.txt" has an empty parent, and the chooser keeps its own starting
    // folder.
    const fs::path folder = path.parent_path();
    if (!folder.empty() && is_folder(folder))
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (dialog.mode == FileDialog::Mode::Save) {
        if (!path.filename().empty())
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (is_file(path)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

// Owns one native chooser from construction until its single answer. The answer comes from the
// response signal or from the parent's destroy, whichever is first; otherwise the destructor
// answers with nothing chosen.
class FileRun final : public GtkDesktop::Running {
  public:
    FileRun(GtkDesktop& desktop, GtkWindow* parent, const FileDialog& dialog, FileDialogDone done)
        : desktop_(desktop), done_(std::move(done)) {
        const bool save = dialog.mode == FileDialog::Mode::Save;
        const GtkFileChooserAction action =
            save ? GTK_FILE_CHOOSER_ACTION_SAVE
                 : (dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                     : GTK_FILE_CHOOSER_ACTION_OPEN);
        native_ = GObjectRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
            dialog.title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel"));
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native_.get());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native_.get()), TRUE);
        // Several files can only be picked when opening; a save always yields at most one name.
        gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
        gtk_file_chooser_set_create_folders(chooser, TRUE);
        add_filters(chooser, dialog.filters);
        preset_path(chooser, dialog);
        // Both handlers are connected before the dialog is shown. A parent destroyed while the
        // chooser is open ends it with no answer.
        response_ = SignalConnection(native_.get(), "response", G_CALLBACK(on_response), this);
        if (parent) parent_ = SignalConnection(parent, "destroy", G_CALLBACK(on_parent_gone), this);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native_.get()));
    }

    ~FileRun() override {
        // Disconnected first, so no handler can reach answer() while the object is being torn
        // down.
        response_.disconnect();
        parent_.disconnect();
        // The application is ending with the dialog open: nothing was chosen.
        if (done_) std::exchange(done_, nullptr)(std::nullopt);
        if (native_) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native_.get()));
    }

  private:
    // Only an accept yields a vector of paths; cancel or closing the dialog yields nullopt. Each
    // name GTK hands over is copied and then freed, along with the list.
    static void on_response(GtkNativeDialog*, gint response, gpointer data) {
        auto* self = static_cast<FileRun*>(data);
        std::optional<std::vector<fs::path>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            chosen.emplace();
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self->native_.get()));
            for (GSList* n = names; n; n = n->next) {
                chosen->emplace_back(static_cast<const char*>(n->data));
                g_free(n->data);
            }
            g_slist_free(names);
        }
        self->answer(std::move(chosen));
    }

    static void on_parent_gone(GtkWidget*, gpointer data) {
        static_cast<FileRun*>(data)->answer(std::nullopt);
    }

    // An empty done_ means the answer was already given, so a second signal, such as the parent
    // dying after a response, does nothing.
    void answer(std::optional<std::vector<fs::path>> chosen) {
        if (!done_) return;
        response_.disconnect();
        parent_.disconnect();
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native_.get()));
        // done_ is cleared before the callback runs, so neither a re-entrant signal nor the
        // destructor can call it a second time.
        auto done = std::move(done_);
        done_ = nullptr;
        done(std::move(chosen));
        // Called last, after the callback and the disconnects, so no member is touched once the
        // desktop takes the run back.
        desktop_.finish(this);
    }

    GtkDesktop& desktop_;
    FileDialogDone done_;
    GObjectRef<GtkFileChooserNative> native_;
    SignalConnection response_;
    SignalConnection parent_;
};

// Any kind other than Warning or Error, including one not listed, falls through to info.
GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

// The message counterpart of FileRun: one button per label, and the button's index is its response
// id. It answers once, from response or destroy.
class MessageRun final : public GtkDesktop::Running {
  public:
    MessageRun(GtkDesktop& desktop, GtkWindow* parent, const MessageDialog& dialog,
               MessageDialogDone done)
        : desktop_(desktop), done_(std::move(done)), buttons_(dialog.buttons.size()) {
        // With a title, it heads the dialog and the message explains it.
        const bool titled = !dialog.title.empty();
        // The "%s" format keeps percent signs in the title or message from being read as format
        // directives.
        GtkWidget* widget = gtk_message_dialog_new(
            parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
            titled ? dialog.title.c_str() : dialog.message.c_str());
        if (titled) {
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                                     dialog.message.c_str());
            gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
        }
        // Kept so the destructor can destroy a dialog that is still open.
        dialog_ = GObjectRef<GtkWidget>::share(widget);
        for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
            // The index as response id lets on_response map a response straight back. Underlines
            // are shown as typed rather than taken as mnemonics.
            GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(),
                                                      static_cast<gint>(i));
            gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        }
        // Button 0 answers Enter; this only means something when there is at least one button.
        gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
        response_ = SignalConnection(widget, "response", G_CALLBACK(on_response), this);
        // Together with GTK_DIALOG_DESTROY_WITH_PARENT this catches the dialog vanishing with its
        // window.
        destroy_ = SignalConnection(widget, "destroy", G_CALLBACK(on_destroy), this);
        gtk_window_present(GTK_WINDOW(widget));
    }

    ~MessageRun() override {
        response_.disconnect();
        destroy_.disconnect();
        if (done_) std::exchange(done_, nullptr)(std::nullopt);
        if (dialog_) gtk_widget_destroy(dialog_.get());
    }

  private:
    static void on_response(GtkDialog*, gint response, gpointer data) {
        auto* self = static_cast<MessageRun*>(data);
        std::optional<std::size_t> pressed;
        // Negative GTK responses, such as a window-manager close, and out-of-range ids give
        // nullopt. With two buttons, response 1 gives 1 and response 2 gives nullopt.
        if (response >= 0 && static_cast<std::size_t>(response) < self->buttons_)
            pressed = static_cast<std::size_t>(response);
        self->answer(pressed);
    }

    // The window went, and took its dialog along.
    static void on_destroy(GtkWidget*, gpointer data) {
        static_cast<MessageRun*>(data)->answer(std::nullopt);
    }

    void answer(std::optional<std::size_t> pressed) {
        if (!done_) return;
        response_.disconnect();
        destroy_.disconnect();
        // Only hidden here; the widget is still held in dialog_ and destroyed in the destructor.
        gtk_widget_hide(dialog_.get());
        auto done = std::move(done_);
        done_ = nullptr;
        done(pressed);
        desktop_.finish(this);
    }

    GtkDesktop& desktop_;
    MessageDialogDone done_;
    std::size_t buttons_;
    GObjectRef<GtkWidget> dialog_;
    SignalConnection response_;
    SignalConnection destroy_;
};

}  // namespace

// The caller must keep the returned run alive while the dialog is open, because the signal
// handlers hold a raw pointer to it.
std::unique_ptr<GtkDesktop::Running> run_file_dialog(GtkDesktop& desktop, GtkWindow* parent,
                                                     const FileDialog& dialog,
                                                     FileDialogDone done) {
    return std::make_unique<FileRun>(desktop, parent, dialog, std::move(done));
}

std::unique_ptr<GtkDesktop::Running> run_message_dialog(GtkDesktop& desktop, GtkWindow* parent,
                                                        const MessageDialog& dialog,
                                                        MessageDialogDone done) {
    return std::make_unique<MessageRun>(desktop, parent, dialog, std::move(done));
}

}  // namespace framework::gtk
