/*
 * Provides three commands a page can invoke: export a log document to a file, list the sidecar's
 * workflows, or start a new one. Each answer is a command/success/message/data object built by
 * write_cli_result. Both sidecar calls get their request from workflows_request, which reads the
 * sidecar's port and token at the time of the call. exchange_with_sidecar and read_json_value turn
 * transport and parse failures into the error text returned.
 */
#include "cli/tolvi_cli.hpp"

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/http_client.hpp"
#include "platform/time.hpp"
#include "tolvi_bridge/contract.hpp"
#include "tolvi_bridge/records.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace tolvi_desktop_lib::cli::tolvi_cli {
namespace {

using framework::AppHandle;
using framework::Invoke;
using framework::InvokeResult;
using framework::Json;

namespace bridge = tolvi_bridge;

// Used when the invocation gives no "path".
constexpr std::string_view kDefaultLogPath = "/tmp/tolvi-logs.json";

platform::http::Request workflows_request(std::string method) {
    platform::http::Request request;
    request.method = std::move(method);
    request.url = bridge::contract::url(bridge::sidecar::sidecar_port(),
                                        bridge::contract::kWorkflowsPath);
    // The sidecar guards every route with the token; without it these calls would only ever
    // get its refusal.
    request.headers.push_back(bridge::contract::bearer_header(bridge::sidecar::sidecar_token()));
    return request;
}

bool is_complete(const Json& workflow) {
    if (!workflow.is_object()) return false;
    const auto stage = workflow.find("stage");
    return stage != workflow.end() && stage->is_string() && *stage == "complete";
}

}  // namespace

framework::OrderedJson write_cli_result(const CliResult& result) {
    framework::OrderedJson out = framework::OrderedJson::object();
    out["command"] = result.command;
    out["success"] = result.success;
    out["message"] = result.message;
    out["data"] = framework::OrderedJson(result.data);
    return out;
}

// A "path" argument of the wrong kind fails with the framework's own text before anything is
// written.
InvokeResult cli_export_logs(const AppHandle& app, const Invoke& invoke) {
    const auto given = framework::optional_arg<std::string>(invoke, "path");
    if (!given) return std::unexpected(given.error());
    const std::string path = given->value_or(std::string(kDefaultLogPath));

    Json document = Json::object();
    // The events array is always empty in the document written here.
    document["events"] = Json::array();
    document["exported"] = platform::time::rfc3339_utc();
    document["runtime"] = "tolvi-desktop";
    document["version"] = app.package_info().version.to_string();
    // The document is indented by two spaces, and invalid UTF-8 is replaced rather than thrown on.
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);

    // Created or emptied in place; parent directories are never made.
    if (auto written = platform::file::write_file(path, text, {.mode = 0666}); !written)
        return std::unexpected("Cannot write logs: " + written.error().reason());
    // The message and data quote the path as given, not normalised.
    return write_cli_result(CliResult{.command = "export-logs",
                                      .success = true,
                                      .message = "Logs exported to " + path,
                                      .data = Json{{"path", path}}});
}

InvokeResult cli_status(const AppHandle& app, const Invoke&) {
    auto body = bridge::commands::exchange_with_sidecar(app, workflows_request("GET"));
    if (!body) return std::unexpected(std::move(body.error()));
    auto workflows = bridge::commands::read_json_value(*body);
    if (!workflows) return std::unexpected(bridge::commands::invalid_response(workflows.error()));
    // Any body that parses as JSON but is not an array is refused with this text.
    if (!workflows->is_array())
        return std::unexpected(bridge::commands::invalid_response(
            "error decoding response body: invalid type: " +
            framework::detail::json_type_name(*workflows) + ", expected a sequence"));

    const std::size_t total = workflows->size();
    std::size_t active = 0;
    // Any entry whose "stage" is not the string "complete" counts as active, including entries
    // that are not objects. For example, three workflows with one complete give "3 workflows, 2
    // active".
    for (const auto& workflow : *workflows) active += is_complete(workflow) ? 0 : 1;
    Json data = Json::object();
    data["active"] = active;
    data["total"] = total;
    data["workflows"] = std::move(*workflows);
    return write_cli_result(CliResult{.command = "status",
                                      .success = true,
                                      .message = fmt::format("{} workflows, {} active", total, active),
                                      .data = std::move(data)});
}

InvokeResult cli_run_workflow(const AppHandle& app, const Invoke& invoke) {
    const auto title = framework::arg<std::string>(invoke, "title");
    if (!title) return std::unexpected(title.error());
    const auto goal = framework::arg<std::string>(invoke, "goal");
    if (!goal) return std::unexpected(goal.error());

    framework::OrderedJson start = framework::OrderedJson::object();
    // Horizon and priority are fixed, and the goal becomes the success criteria.
    start["horizon"] = "week";
    start["priority"] = 3;
    start["successCriteria"] = *goal;
    start["title"] = *title;
    platform::http::Request request = workflows_request("POST");
    request.headers.push_back(bridge::contract::json_content_type_header());
    // The body is sent as one compact line.
    request.body = start.dump(-1, ' ', false, framework::OrderedJson::error_handler_t::replace);

    auto body = bridge::commands::exchange_with_sidecar(app, std::move(request));
    if (!body) return std::unexpected(std::move(body.error()));
    auto answer = bridge::commands::read_json_value(*body);
    if (!answer) return std::unexpected(bridge::commands::invalid_response(answer.error()));

    // "unknown" stays when the answer has no string "workflowId". The whole answer is still
    // returned as data, and success is still reported.
    std::string id = "unknown";
    if (answer->is_object()) {
        if (const auto found = answer->find("workflowId"); found != answer->end() && found->is_string())
            id = found->get<std::string>();
    }
    return write_cli_result(CliResult{.command = "run-workflow",
                                      .success = true,
                                      .message = "Workflow started: " + id,
                                      .data = std::move(*answer)});
}

}  // namespace tolvi_desktop_lib::cli::tolvi_cli
