#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "http_client_state.hpp"

namespace tolvi_desktop_lib {

// Assembles the application, opens its window and runs the event loop; ends the process.
[[noreturn]] void run();

// run() with another context builder: a builder that throws ends start-up with status 101.
using ContextBuilder = std::function<framework::AppContext()>;
[[noreturn]] void run_with_context(ContextBuilder builder);

// Assembly steps 1 to 5: plugins, managed state, setup hook and command handler.
framework::Builder make_builder();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. The error is
// the start-up failure's text.
std::expected<framework::AppContext, std::string> build_context_on_thread(ContextBuilder builder);

// The setup hook: spawns the sidecar bootstrap task and returns at once.
std::expected<void, std::string> setup(framework::AppHandle& app);

// Only the final exit event acts: it stops the sidecar.
void handle_run_event(const framework::AppHandle& app, const framework::RunEvent& event);

// `TOLVI_CONFIG_DIR` when set and valid UTF-8, else `HOME` joined with
// "Library/Application Support/Tolvi", else none. Never creates the directory.
std::optional<std::filesystem::path> tolvi_config_dir();

}  // namespace tolvi_desktop_lib
