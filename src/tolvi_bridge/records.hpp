#pragma once

// The records of the sidecar's versioned API, how they are read off the wire and written back
// for the page, and the one way the host's commands exchange a request with the sidecar.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "platform/http_client.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {

struct HealthResponse {
    std::string status;
    framework::Json services;  // may be null, but the key must be there
};

struct AgentItem {
    std::string id;
    std::string name;
    std::string status;
    std::optional<std::string> currentTask;
    std::vector<std::string> capabilities;
};

struct AgentList {
    std::vector<AgentItem> items;
};

struct MemoryItem {
    std::string id;
    std::string title;
    std::string summary;
    double confidence = 0;
    std::string createdAt;  // kept as text, never read as a date
};

struct MemoryList {
    std::vector<MemoryItem> items;
};

struct GoalItem {
    std::string id;
    std::string title;
    std::string status;
    std::uint32_t priority = 0;
};

struct GoalList {
    std::vector<GoalItem> items;
};

struct WorkflowStatus {
    std::string workflowId;
    std::string stage;
    std::uint32_t progress = 0;
    std::optional<std::string> goalId;
    std::optional<std::string> error;
    std::optional<framework::Json> result;
};

// The sidecar's recent internal events, passed through unread.
struct EventList {
    std::vector<framework::Json> events;
};

// Reads a whole answer body as one record (or, for WorkflowStatus lists, a bare array of them).
// Unlisted keys are ignored whatever their value, as long as it is JSON; a listed key given
// twice, a missing required key, a wrong type or text after the value makes the body
// unreadable, and the error says what is wrong and where. The body is read with its length, so
// a NUL byte or a byte-order mark is a wrong character like any other.
// Defined for the records above and std::vector<WorkflowStatus>.
template <typename Record>
std::expected<Record, std::string> read_record(std::string_view body);

// Reads a whole answer body as any JSON value, with the same limits as read_record.
std::expected<framework::Json, std::string> read_json_value(std::string_view body);

// Every field in declared order, an absent optional as null; objects inside JSON values come
// out with their keys sorted.
framework::OrderedJson write_record(const HealthResponse& record);
framework::OrderedJson write_record(const AgentList& record);
framework::OrderedJson write_record(const MemoryList& record);
framework::OrderedJson write_record(const GoalList& record);
framework::OrderedJson write_record(const WorkflowStatus& record);
framework::OrderedJson write_record(const std::vector<WorkflowStatus>& records);
framework::OrderedJson write_record(const EventList& record);

// The shared client has no time-out of its own; a sidecar that accepts a connection and never
// answers must not hold a command and its worker for ever. Generous, so a slow but working
// sidecar is never cut off.
inline constexpr std::chrono::milliseconds kSidecarRequestTimeout = std::chrono::seconds(60);

// Sends one request through the application's shared client, bounded by
// kSidecarRequestTimeout, and gives the answer's body whatever its status. The error is the
// command's rejection text: "Sidecar unreachable: " or "Invalid response: " and the client's
// description.
std::expected<std::string, std::string> exchange_with_sidecar(const framework::AppHandle& app,
                                                              platform::http::Request request);

// "Invalid response: " + what is wrong.
std::string invalid_response(std::string_view description);

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
