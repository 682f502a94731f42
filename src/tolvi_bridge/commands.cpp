/*
 * Implements the proxy commands. Each reads its arguments from the invocation and builds a path on
 * the sidecar's API. forward sends one request to localhost with the bearer token, parses the
 * answer as the expected record and writes it back for the page. A bad argument rejects before any
 * request. Transport failures and unreadable answers reject with the text built by
 * exchange_with_sidecar or invalid_response.
 */
#include "tolvi_bridge/commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "tolvi_bridge/contract.hpp"
#include "tolvi_bridge/records.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {
namespace {

using framework::AppHandle;
using framework::Invoke;
using framework::InvokeResult;

constexpr std::uint32_t kDefaultEventLimit = 50;

// One request with the access token, its answer read as Record and written for the page.
template <typename Record>
InvokeResult forward(const AppHandle& app, std::string method, const std::string& path,
                     std::optional<std::string> json_body = std::nullopt) {
    platform::http::Request request;
    request.method = std::move(method);
    // Port and token are read on every call, so each request uses the values current at that
    // moment.
    request.url = contract::url(sidecar::sidecar_port(), path);
    request.headers.push_back(contract::bearer_header(sidecar::sidecar_token()));
    // Only requests with a body carry a Content-Type; the GETs and the cancel POST send none.
    if (json_body) request.headers.push_back(contract::json_content_type_header());
    request.body = std::move(json_body);

    auto body = exchange_with_sidecar(app, std::move(request));
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = read_record<Record>(*body);
    if (!record) return std::unexpected(invalid_response(record.error()));
    return write_record(*record);
}

// The id becomes a single percent-encoded segment: "a/b" gives "/api/v1/workflows/a%2Fb" and ".."
// gives "/api/v1/workflows/%2E%2E".
std::string workflow_path(std::string_view id) {
    return std::string(contract::kWorkflowsPath) + "/" + contract::path_segment(id);
}

}  // namespace

InvokeResult get_health(const AppHandle& app, const Invoke&) {
    return forward<HealthResponse>(app, "GET", std::string(contract::kHealthPath));
}

InvokeResult list_agents(const AppHandle& app, const Invoke&) {
    return forward<AgentList>(app, "GET", std::string(contract::kAgentsPath));
}

InvokeResult list_memories(const AppHandle& app, const Invoke&) {
    return forward<MemoryList>(app, "GET", std::string(contract::kMemoriesPath));
}

InvokeResult list_goals(const AppHandle& app, const Invoke&) {
    return forward<GoalList>(app, "GET", std::string(contract::kGoalsPath));
}

InvokeResult get_recent_events(const AppHandle& app, const Invoke& invoke) {
    // A missing limit falls back to 50, giving "/api/v1/internal/events?limit=50"; a limit
    // argument the reader refuses rejects before any request.
    const auto limit = framework::optional_arg<std::uint32_t>(invoke, "limit");
    if (!limit) return std::unexpected(limit.error());
    const std::string path = std::string(contract::kInternalEventsPath) +
                             "?limit=" + std::to_string(limit->value_or(kDefaultEventLimit));
    return forward<EventList>(app, "GET", path);
}

InvokeResult list_workflows(const AppHandle& app, const Invoke&) {
    return forward<std::vector<WorkflowStatus>>(app, "GET", std::string(contract::kWorkflowsPath));
}

InvokeResult get_workflow(const AppHandle& app, const Invoke& invoke) {
    const auto id = framework::arg<std::string>(invoke, "id");
    if (!id) return std::unexpected(id.error());
    return forward<WorkflowStatus>(app, "GET", workflow_path(*id));
}

InvokeResult start_workflow(const AppHandle& app, const Invoke& invoke) {
    // All four arguments are required and read in turn; the first one missing or unreadable
    // rejects.
    const auto title = framework::arg<std::string>(invoke, "title");
    if (!title) return std::unexpected(title.error());
    const auto success_criteria = framework::arg<std::string>(invoke, "successCriteria");
    if (!success_criteria) return std::unexpected(success_criteria.error());
    const auto horizon = framework::arg<std::string>(invoke, "horizon");
    if (!horizon) return std::unexpected(horizon.error());
    const auto priority = framework::arg<std::uint32_t>(invoke, "priority");
    if (!priority) return std::unexpected(priority.error());

    // Keys go into an ordered object in alphabetical order, so the body lists them in exactly that
    // order.
    framework::OrderedJson body = framework::OrderedJson::object();
    body["horizon"] = *horizon;
    body["priority"] = *priority;
    body["successCriteria"] = *success_criteria;
    body["title"] = *title;
    // The body is dumped compactly (indent -1); with the replace handler, invalid UTF-8 in an
    // argument is substituted instead of throwing.
    return forward<WorkflowStatus>(
        app, "POST", std::string(contract::kWorkflowsPath),
        body.dump(-1, ' ', false, framework::OrderedJson::error_handler_t::replace));
}

InvokeResult cancel_workflow(const AppHandle& app, const Invoke& invoke) {
    const auto id = framework::arg<std::string>(invoke, "id");
    if (!id) return std::unexpected(id.error());
    return forward<WorkflowStatus>(app, "POST", workflow_path(*id) + "/cancel");
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
