#pragma once

#include <expected>
#include <string>
#include <vector>

#include "framework/desktop.hpp"
#include "framework/invoke.hpp"

namespace framework::plugins::dialog_args {

// A message dialog as the page asked for it: what to show and which button a dismissal counts as.
struct MessageRequest {
    MessageDialog dialog;
    std::size_t dismiss_button = 0;
};

// The arguments of "open" and "save"; a save dialog takes neither `directory` nor `multiple`.
std::expected<FileDialog, std::string> read_file_dialog(const Invoke& invoke,
                                                        FileDialog::Mode mode);
// The arguments of "message": `message`, and optional `title`, `kind` and `buttons`.
std::expected<MessageRequest, std::string> read_message_dialog(const Invoke& invoke);

// The page's answer to a file dialog: null when cancelled, one path, or every path of a multiple
// selection.
OrderedJson file_answer(const FileDialog& dialog,
                        const std::optional<std::vector<std::filesystem::path>>& chosen);

}  // namespace framework::plugins::dialog_args
