// Placeholder until the command-line style commands land.
#include "cli/tolvi_cli.hpp"

namespace tolvi_desktop_lib::cli::tolvi_cli {
#define ORVANTA_STUB(name) \
    framework::InvokeResult name(const framework::AppHandle&, const framework::Invoke&) { return std::unexpected("not built yet"); }
ORVANTA_STUB(cli_export_logs_command)
ORVANTA_STUB(cli_status_command)
ORVANTA_STUB(cli_run_workflow_command)
}  // namespace tolvi_desktop_lib::cli::tolvi_cli
