/*
 * Holds the records behind the HTTP routes. Agents and memories are built from fixed values on
 * each call, while goals, workflows and the event log change. Every public method that touches
 * goals, workflows or events takes mutex_ first. add_event and find do not lock: they run only
 * under that lock, or from the constructor before any other thread has the store. Starting a
 * workflow creates a goal, a workflow pointing at it and an event in one locked step. Cancelling
 * changes the workflow and its goal and adds an event in one locked step, so a reader never sees
 * half of it.
 */
#include "store.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tolvi_sidecar {

namespace {

// The oldest events are dropped beyond this many, so a long run stays small.
constexpr std::size_t kMaxEvents = 500;

// Builds a UTC ISO 8601 stamp. strftime writes the date and time to the second, then snprintf
// appends the milliseconds, zero-padded to three digits, and Z. Example: 1.5 seconds past 12:00:00
// gives "...T12:00:01.500Z". gmtime_r writes into the local tm, with no shared static result.
std::string now_utc() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second are taken from the same now as the seconds, so
    // the two parts agree.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%.*s.%03dZ", static_cast<int>(n), text,
                  static_cast<int>(millis));
    return out;
}

}  // namespace

// goal-0 is seeded directly, and next_goal_ starts at 1, so that id is never repeated. No lock is
// taken because no other thread can reach the store yet.
Store::Store() {
    goals_.push_back({"goal-0", "Keep the workspace tidy", "active", 2});
    add_event("runtime.started", "runtime", "tolvi-sidecar", Json::object());
}

// Built fresh on each call from fixed values, so this reads no member and takes no lock.
Json Store::agents() const {
    Json items = Json::array();
    items.push_back({{"id", "agent-planner"},
                     {"name", "Planner"},
                     {"status", "idle"},
                     {"capabilities", Json::array({"plan", "summarise"})}});
    items.push_back({{"id", "agent-worker"},
                     {"name", "Worker"},
                     {"status", "idle"},
                     {"currentTask", nullptr},
                     {"capabilities", Json::array({"execute"})}});
    return {{"items", std::move(items)}};
}

Json Store::memories() const {
    Json items = Json::array();
    items.push_back({{"id", "memory-1"},
                     {"title", "Stand-in sidecar"},
                     {"summary", "This sidecar keeps its records in memory only."},
                     {"confidence", 1.0},
                     {"createdAt", "2025-01-01T00:00:00.000Z"}});
    return {{"items", std::move(items)}};
}

Json Store::goals() const {
    std::lock_guard lock(mutex_);
    Json items = Json::array();
    for (const auto& goal : goals_) {
        items.push_back({{"id", goal.id},
                         {"title", goal.title},
                         {"status", goal.status},
                         {"priority", goal.priority}});
    }
    return {{"items", std::move(items)}};
}

// skip drops the oldest entries beyond limit. Example: eight events with limit 3 give skip 5, so
// indices 5 to 7 are returned. A limit of 0 gives an empty list, and a limit above the count
// returns every event.
Json Store::events(std::size_t limit) const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    const std::size_t skip = events_.size() > limit ? events_.size() - limit : 0;
    for (std::size_t i = skip; i < events_.size(); ++i) list.push_back(events_[i]);
    return {{"events", std::move(list)}};
}

// Unlike the other lists, this answers a bare JSON array rather than an object with items.
Json Store::workflows() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& workflow : workflows_) list.push_back(to_json(workflow));
    return list;
}

// The record is turned into JSON under the lock, so the caller keeps no pointer into workflows_
// once the lock is released.
std::optional<Json> Store::workflow(const std::string& id) const {
    std::lock_guard lock(mutex_);
    if (const Workflow* found = find(id)) return to_json(*found);
    return std::nullopt;
}

Json Store::start_workflow(const WorkflowRequest& request) {
    std::lock_guard lock(mutex_);
    // Ids come from counters that only grow, so each start gets a new goal id and workflow id. The
    // first request gives goal-1 and wf-1.
    Goal goal{"goal-" + std::to_string(next_goal_++), request.title, "active", request.priority};
    goals_.push_back(goal);
    Workflow workflow{
        "wf-" + std::to_string(next_workflow_++), "planning", 0, goal.id, std::nullopt, nullptr};
    workflows_.push_back(workflow);
    add_event("workflow.started", "workflow", workflow.id,
              {{"title", request.title},
               {"successCriteria", request.success_criteria},
               {"horizon", request.horizon},
               {"priority", request.priority}});
    return to_json(workflow);
}

std::optional<Json> Store::cancel_workflow(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (auto& workflow : workflows_) {
        if (workflow.id != id) continue;
        // Cancelling twice answers the same record; a finished workflow stays finished.
        if (workflow.stage != "cancelled" && workflow.stage != "complete") {
            workflow.stage = "cancelled";
            workflow.error = "cancelled by request";
            // Every goal carrying the workflow's goal_id is marked cancelled; start_workflow
            // creates that goal together with the workflow.
            for (auto& goal : goals_) {
                if (goal.id == workflow.goal_id) goal.status = "cancelled";
            }
            add_event("workflow.cancelled", "workflow", workflow.id, Json::object());
        }
        return to_json(workflow);
    }
    return std::nullopt;
}

// The cap keeps at most 500 events by dropping from the front, so events() still sees the newest
// ones. Event ids keep counting, so after a drop the first remaining id is above evt-1.
void Store::add_event(std::string name, std::string domain, std::string entity_id, Json data) {
    events_.push_back({{"id", "evt-" + std::to_string(next_event_++)},
                       {"name", std::move(name)},
                       {"domain", std::move(domain)},
                       {"entityId", std::move(entity_id)},
                       {"data", std::move(data)},
                       {"ts", now_utc()}});
    while (events_.size() > kMaxEvents) events_.pop_front();
}

Json Store::to_json(const Workflow& workflow) {
    Json out = {{"workflowId", workflow.id},
                {"stage", workflow.stage},
                {"progress", workflow.progress},
                {"goalId", workflow.goal_id}};
    // A workflow without an error answers null, so the error key is always present.
    out["error"] = workflow.error ? Json(*workflow.error) : Json(nullptr);
    out["result"] = workflow.result;
    return out;
}

// A linear search. The pointer it returns is valid only while mutex_ is held and workflows_ does
// not grow.
const Store::Workflow* Store::find(const std::string& id) const {
    for (const auto& workflow : workflows_) {
        if (workflow.id == id) return &workflow;
    }
    return nullptr;
}

}  // namespace tolvi_sidecar
