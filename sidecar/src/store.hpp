/*
 * Declares the in-memory store that the routes read and change, and the WorkflowRequest that the
 * workflow-start route fills from a JSON body. Json is nlohmann's ordered_json, so keys come out
 * in the order the code inserts them. One mutex guards goals, workflows, events and the id
 * counters; it is mutable so the const readers can lock it too.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvi_sidecar {

using Json = nlohmann::ordered_json;

// Filled only after every field has passed the route's type checks, so priority always fits in 32
// bits.
struct WorkflowRequest {
    std::string title;
    std::string success_criteria;
    std::string horizon;
    std::uint32_t priority = 0;
};

// Everything the stand-in knows, in memory only; it is gone when the process ends.
class Store {
  public:
    Store();

    Json agents() const;
    Json memories() const;
    Json goals() const;
    // The newest `limit` events, oldest first.
    Json events(std::size_t limit) const;
    Json workflows() const;
    std::optional<Json> workflow(const std::string& id) const;
    Json start_workflow(const WorkflowRequest& request);
    std::optional<Json> cancel_workflow(const std::string& id);

  private:
    struct Goal {
        std::string id;
        std::string title;
        std::string status;
        std::uint32_t priority;
    };
    struct Workflow {
        std::string id;
        std::string stage;
        std::uint32_t progress;
        std::string goal_id;
        std::optional<std::string> error;
        Json result;  // null while there is none
    };

    void add_event(std::string name, std::string domain, std::string entity_id, Json data);
    static Json to_json(const Workflow& workflow);
    const Workflow* find(const std::string& id) const;

    mutable std::mutex mutex_;
    std::vector<Goal> goals_;
    std::vector<Workflow> workflows_;
    std::deque<Json> events_;
    // The next number for each kind of id. Each counter is read and incremented under mutex_ and
    // never goes back.
    std::uint64_t next_goal_ = 1;
    std::uint64_t next_workflow_ = 1;
    std::uint64_t next_event_ = 1;
};

}  // namespace tolvi_sidecar
