#pragma once

// Commands that answer in the manner of the command-line operations "export-logs", "status" and
// "run-workflow".

#include <string>

#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "framework/json.hpp"

namespace tolvi_desktop_lib::cli::tolvi_cli {

// The answer of each command; a failure is a rejection instead, so `success` is always true.
struct CliResult {
    std::string command;
    bool success = true;
    std::string message;
    framework::Json data;
};

// The record in declared order; `data` with its object keys sorted.
framework::OrderedJson write_cli_result(const CliResult& result);

framework::InvokeResult cli_export_logs(const framework::AppHandle& app,
                                        const framework::Invoke& invoke);
framework::InvokeResult cli_status(const framework::AppHandle& app,
                                   const framework::Invoke& invoke);
framework::InvokeResult cli_run_workflow(const framework::AppHandle& app,
                                         const framework::Invoke& invoke);

}  // namespace tolvi_desktop_lib::cli::tolvi_cli
