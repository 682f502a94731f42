/*
 * Turns the JSON arguments of the dialog commands into FileDialog and MessageRequest values,
 * checking the type and limits of each field. When a check fails, the error names the argument
 * that was wrong. read_file_dialog and read_message_dialog are the entry points, and they lean on
 * read_filters, flag and read_buttons. file_answer works in the other direction: it turns the
 * paths a file dialog returns into what the page receives.
 */
#include "plugins/dialog/options.hpp"

#include <array>
#include <utility>

#include "plugins/text_args.hpp"

namespace framework::plugins::dialog_args {
namespace {

// Caps on what a page may send, checked before any entry is read; the error texts below spell out
// 64, so they must change with these values.
constexpr std::size_t kMaxFilters = 64;
constexpr std::size_t kMaxExtensions = 64;

// With no filters argument the list is empty. Otherwise each entry must be an object with a string
// name and an array of extensions, and the first bad entry rejects the whole argument.
std::expected<std::vector<FileFilter>, std::string> read_filters(const Invoke& invoke) {
    auto raw = optional_arg<Json>(invoke, "filters");
    if (!raw) return std::unexpected(raw.error());
    std::vector<FileFilter> filters;
    if (!*raw) return filters;
    const auto bad = [&](std::string cause) {
        return std::unexpected(invalid_arg_error(invoke.command, "filters", cause));
    };
    if (!(*raw)->is_array()) return bad("expected a sequence of {name, extensions}");
    if ((*raw)->size() > kMaxFilters) return bad("more than 64 filters");
    for (const auto& entry : **raw) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("extensions") || !entry["extensions"].is_array())
            return bad("expected a sequence of {name, extensions}");
        FileFilter filter;
        filter.name = entry["name"].get<std::string>();
        if (filter.name.size() > kShortText || filter.name.find('\0') != std::string::npos)
            return bad("a filter name is too long or holds a NUL byte");
        // Each extension must also be 1 to 64 bytes long.
        if (entry["extensions"].size() > kMaxExtensions) return bad("more than 64 extensions");
        for (const auto& extension : entry["extensions"]) {
            if (!extension.is_string()) return bad("an extension is not a string");
            std::string text = extension.get<std::string>();
            // Extensions name a suffix: a separator or a NUL byte would make a different pattern.
            if (text.empty() || text.size() > 64 ||
                text.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
                return bad("invalid extension " + extension.dump());
            filter.extensions.push_back(std::move(text));
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// An absent flag reads as false; a present one must be a boolean.
std::expected<bool, std::string> flag(const Invoke& invoke, std::string_view key) {
    auto value = optional_arg<bool>(invoke, key);
    if (!value) return std::unexpected(value.error());
    return value->value_or(false);
}

// `labels` holds up to three names, and `count` says how many of them are used, counted from the
// front: one for Ok, three for YesNoCancel.
struct Preset {
    std::string_view name;
    std::array<std::string_view, 3> labels;
    std::size_t count;
};

constexpr Preset kPresets[] = {
    {"Ok", {"Ok"}, 1},
    {"OkCancel", {"Ok", "Cancel"}, 2},
    {"YesNo", {"Yes", "No"}, 2},
    {"YesNoCancel", {"Yes", "No", "Cancel"}, 3},
};

// Gives the button labels in display order. No argument gives ["Ok"]; a string must match a
// preset's name exactly, case included; an object supplies custom labels.
std::expected<std::vector<std::string>, std::string> read_buttons(const Invoke& invoke) {
    auto raw = optional_arg<Json>(invoke, "buttons");
    if (!raw) return std::unexpected(raw.error());
    const auto bad = [&] {
        return std::unexpected(invalid_arg_error(
            invoke.command, "buttons",
            "expected \"Ok\", \"OkCancel\", \"YesNo\", \"YesNoCancel\", {ok[, cancel]} or "
            "{yes, no[, cancel]}"));
    };
    if (!*raw) return std::vector<std::string>{"Ok"};
    const Json& value = **raw;
    if (value.is_string()) {
        for (const auto& preset : kPresets) {
            if (value.get<std::string>() == preset.name)
                return std::vector<std::string>(preset.labels.begin(),
                                                preset.labels.begin() + preset.count);
        }
        return bad();
    }
    if (!value.is_object()) return bad();
    // Custom labels, in the order of the preset they stand for.
    const auto labels = [&](std::initializer_list<std::string_view> required,
                            std::initializer_list<std::string_view> optional)
        -> std::optional<std::vector<std::string>> {
        std::vector<std::string> out;
        std::size_t used = 0;
        for (auto keys : {required, optional}) {
            // Copies of an initializer_list share its elements, so comparing begin pointers tells
            // whether this pass is over the required keys.
            const bool needed = keys.begin() == required.begin();
            for (auto key : keys) {
                const auto it = value.find(key);
                if (it == value.end() || it->is_null()) {
                    if (needed) return std::nullopt;
                    continue;
                }
                if (!it->is_string()) return std::nullopt;
                std::string text = it->get<std::string>();
                if (text.empty() || text.size() > 256 || text.find('\0') != std::string::npos)
                    return std::nullopt;
                out.push_back(std::move(text));
                ++used;
            }
        }
        // Every key must have been taken: {ok, extra} fails here, and so does {yes, ok}.
        if (used != value.size()) return std::nullopt;
        return out;
    };
    // {yes:"Sure", no:"Nope"} gives ["Sure", "Nope"]; {ok:"Go", cancel:"Stop"} fails this attempt
    // on the missing "yes" and passes the next one as ["Go", "Stop"].
    if (auto yes_no = labels({"yes", "no"}, {"cancel"})) return *yes_no;
    if (auto ok = labels({"ok"}, {"cancel"})) return *ok;
    return bad();
}

}  // namespace

// Title, defaultPath and filters are read for both modes. directory and multiple are read only for
// Open, so a save dialog keeps the FileDialog defaults for them.
std::expected<FileDialog, std::string> read_file_dialog(const Invoke& invoke,
                                                        FileDialog::Mode mode) {
    FileDialog dialog;
    dialog.mode = mode;
    auto title = optional_text(invoke, "title");
    if (!title) return std::unexpected(title.error());
    dialog.title = title->value_or(mode == FileDialog::Mode::Open ? "Open" : "Save");
    auto path = optional_text(invoke, "defaultPath");
    if (!path) return std::unexpected(path.error());
    // An empty defaultPath counts as none and leaves default_path unset.
    if (*path && !(*path)->empty()) dialog.default_path = std::filesystem::path(**path);
    auto filters = read_filters(invoke);
    if (!filters) return std::unexpected(filters.error());
    dialog.filters = std::move(*filters);
    if (mode == FileDialog::Mode::Open) {
        auto directory = flag(invoke, "directory");
        if (!directory) return std::unexpected(directory.error());
        auto multiple = flag(invoke, "multiple");
        if (!multiple) return std::unexpected(multiple.error());
        dialog.directory = *directory;
        dialog.multiple = *multiple;
    }
    return dialog;
}

// Reads the required message (up to kLongText), a title (empty by default), a kind (info by
// default) and the buttons, then fixes which button a dismissal stands for.
std::expected<MessageRequest, std::string> read_message_dialog(const Invoke& invoke) {
    MessageRequest request;
    auto message = required_text(invoke, "message", kLongText);
    if (!message) return std::unexpected(message.error());
    request.dialog.message = std::move(*message);
    auto title = optional_text(invoke, "title");
    if (!title) return std::unexpected(title.error());
    request.dialog.title = title->value_or("");
    auto kind = optional_arg<std::string>(invoke, "kind");
    if (!kind) return std::unexpected(kind.error());
    // kind must be exactly one of the three lowercase names; "Info" or "warn" are rejected.
    const std::string name = kind->value_or("info");
    if (name == "info") {
        request.dialog.kind = MessageKind::Info;
    } else if (name == "warning") {
        request.dialog.kind = MessageKind::Warning;
    } else if (name == "error") {
        request.dialog.kind = MessageKind::Error;
    } else {
        return std::unexpected(invalid_arg_error(invoke.command, "kind",
                                                 "expected \"info\", \"warning\" or \"error\""));
    }
    auto buttons = read_buttons(invoke);
    if (!buttons) return std::unexpected(buttons.error());
    request.dialog.buttons = std::move(*buttons);
    // Closing the dialog answers as its last button would (Cancel, No), or as its only one.
    request.dismiss_button = request.dialog.buttons.size() - 1;
    return request;
}

// A missing choice and an empty one both give null. In single mode only the first path is sent,
// even if more came back.
OrderedJson file_answer(const FileDialog& dialog,
                        const std::optional<std::vector<std::filesystem::path>>& chosen) {
    if (!chosen || chosen->empty()) return nullptr;
    if (!dialog.multiple) return chosen->front().string();
    OrderedJson paths = OrderedJson::array();
    for (const auto& path : *chosen) paths.push_back(path.string());
    return paths;
}

}  // namespace framework::plugins::dialog_args
