#pragma once

// Commands that answer in the manner of the command-line operations "export-logs", "status" and
// "run-workflow".

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace tolvi_desktop_lib::cli::tolvi_cli {

framework::InvokeResult cli_export_logs_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult cli_status_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult cli_run_workflow_command(const framework::AppHandle& app, const framework::Invoke& invoke);

}  // namespace tolvi_desktop_lib::cli::tolvi_cli
