#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "standin.hpp"

namespace {

using namespace standin_test;
using Json = nlohmann::json;

constexpr const char* kToken = "standin-test-token-0123456789abcdefABCDEF0123";

// The stand-in on a port of its own, its standard output in a file; killed if a test leaves it.
class StandIn {
  public:
    StandIn() : port_(free_port()) {
        platform::SpawnOptions options;
        options.program = ORVANTA_SIDECAR_BIN;
        options.env = {{"TOLVI_SIDECAR_PORT", std::to_string(port_)},
                       {"TOLVI_SIDECAR_TOKEN", kToken},
                       {"TOLVI_SIDECAR_RUNTIME", "sea"}};
        log_ = platform::UniqueFd(
            ::open((dir_ / "out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        options.stdout_ = platform::Stdio::from_fd(log_.get());
        options.stderr_ = platform::Stdio::from_fd(log_.get());
        auto child = platform::spawn(options);
        EXPECT_TRUE(child.has_value()) << child.error();
        if (child) child_ = std::move(*child);
        EXPECT_TRUE(wait_healthy(port_, kToken)) << output();
        client_.set_read_timeout(5);
    }
    ~StandIn() {
        if (child_ && !child_->collected()) {
            (void)child_->kill();
            (void)child_->wait();
        }
    }
    httplib::Result get(const std::string& path, std::optional<std::string> auth = std::nullopt) {
        return client_.Get(path, headers(auth));
    }
    httplib::Result post(const std::string& path, const std::string& body = "",
                         std::optional<std::string> auth = std::nullopt) {
        if (body.empty()) return client_.Post(path, headers(auth), "", 0, "");
        return client_.Post(path, headers(auth), body, "application/json");
    }
    platform::Child& child() { return *child_; }
    std::string output() const { return read_file(dir_ / "out.log"); }

  private:
    static httplib::Headers headers(const std::optional<std::string>& auth) {
        if (auth && auth->empty()) return {};
        return {{"Authorization", auth ? *auth : std::string("Bearer ") + kToken}};
    }

    TempDir dir_;
    std::uint16_t port_;
    platform::UniqueFd log_;
    std::optional<platform::Child> child_;
    httplib::Client client_{"127.0.0.1", port_};
};

Json body_of(const httplib::Result& res) {
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    return Json::parse(res->body, nullptr, false);
}

void expect_json_error(const httplib::Result& res, int status, const std::string& what) {
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, status) << what;
    const Json body = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << what << ": " << res->body;
    EXPECT_TRUE(body["error"].is_string()) << what << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << what;
}

TEST(StandIn, ProbeModePrintsTheAgreedTextAndExits) {
    platform::SpawnOptions options;
    options.program = ORVANTA_SIDECAR_BIN;
    options.env = {{"TOLVI_SIDECAR_PROBE", "1"}};
    options.stdout_ = platform::Stdio::pipe();
    auto child = platform::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    Reaper reaper{*child};
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    const auto status = wait_for_end(*child, 5000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
    EXPECT_EQ(out, "PROBE_OK\n");
}

TEST(StandIn, RefusesToStartWithoutPortOrToken) {
    const std::vector<std::pair<std::string, std::string>> envs[] = {
        {{"TOLVI_SIDECAR_TOKEN", kToken}, {"TOLVI_SIDECAR_PORT", "word"}},
        {{"TOLVI_SIDECAR_PORT", std::to_string(free_port())}, {"TOLVI_SIDECAR_TOKEN", ""}},
    };
    for (const auto& env : envs) {
        platform::SpawnOptions options;
        options.program = ORVANTA_SIDECAR_BIN;
        options.env = env;
        options.stderr_ = platform::Stdio::null();
        auto child = platform::spawn(options);
        ASSERT_TRUE(child.has_value());
        Reaper reaper{*child};
        const auto status = wait_for_end(*child, 5000ms);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code, 2);
    }
}

TEST(StandIn, HealthAnswersOkWithServices) {
    StandIn standin;
    auto res = standin.get("/api/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const Json body = body_of(res);
    EXPECT_EQ(body["status"], "ok");
    EXPECT_TRUE(body["services"].is_object());
}

TEST(StandIn, EveryRequestNeedsTheToken) {
    StandIn standin;
    const std::string token = kToken;
    const std::string wrong[] = {
        "",  // no header at all
        "Bearer wrong",
        "Bearer " + token + "x",
        "Bearer " + token.substr(0, token.size() - 1),
        "bearer " + token,
        "Bearer  " + token,
        token,
    };
    for (const auto& auth : wrong) {
        expect_json_error(standin.get("/api/health", auth), 401, "health with '" + auth + "'");
        expect_json_error(standin.get("/api/v1/workflows", auth), 401, "list with '" + auth + "'");
        expect_json_error(standin.post("/api/shutdown", "", auth), 401,
                          "shutdown with '" + auth + "'");
    }
    // None of those stopped it.
    auto res = standin.get("/api/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(StandIn, ShutdownAnswersThenEndsCleanly) {
    StandIn standin;
    auto res = standin.post("/api/shutdown");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto status = wait_for_end(standin.child(), 10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
}

TEST(StandIn, SigtermEndsItCleanly) {
    StandIn standin;
    ASSERT_TRUE(standin.child().terminate().has_value());
    const auto status = wait_for_end(standin.child(), 10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
}

TEST(StandIn, WorkflowIsStartedListedFetchedAndCancelled) {
    StandIn standin;
    const Json request = {
        {"horizon", "week"}, {"priority", 3}, {"successCriteria", "done"}, {"title", "Ship it"}};
    const Json started = body_of(standin.post("/api/v1/workflows", request.dump()));
    ASSERT_TRUE(started.is_object()) << started;
    ASSERT_TRUE(started["workflowId"].is_string());
    EXPECT_TRUE(started["stage"].is_string());
    EXPECT_TRUE(started["progress"].is_number_unsigned());
    const std::string id = started["workflowId"];

    const Json listed = body_of(standin.get("/api/v1/workflows"));
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], started);
    EXPECT_EQ(body_of(standin.get("/api/v1/workflows/" + id)), started);

    const Json cancelled = body_of(standin.post("/api/v1/workflows/" + id + "/cancel"));
    EXPECT_EQ(cancelled["workflowId"], id);
    EXPECT_EQ(cancelled["stage"], "cancelled");
    EXPECT_EQ(body_of(standin.get("/api/v1/workflows/" + id)), cancelled);

    // The workflow's goal and its events are in the other listings.
    const Json goals = body_of(standin.get("/api/v1/goals"));
    bool goal_found = false;
    for (const auto& goal : goals["items"]) {
        if (goal["id"] == started["goalId"]) {
            goal_found = true;
            EXPECT_EQ(goal["title"], "Ship it");
            EXPECT_EQ(goal["priority"], 3);
        }
    }
    EXPECT_TRUE(goal_found) << goals;
    const Json events = body_of(standin.get("/api/v1/internal/events?limit=2"));
    ASSERT_EQ(events["events"].size(), 2u) << events;
    EXPECT_EQ(events["events"][0]["name"], "workflow.started");
    EXPECT_EQ(events["events"][1]["name"], "workflow.cancelled");
    EXPECT_EQ(body_of(standin.get("/api/v1/internal/events?limit=0"))["events"].size(), 0u);
}

TEST(StandIn, ListingsHaveTheShapesTheHostReads) {
    StandIn standin;
    const Json agents = body_of(standin.get("/api/v1/agents"));
    ASSERT_TRUE(agents["items"].is_array());
    for (const auto& item : agents["items"]) {
        EXPECT_TRUE(item["id"].is_string() && item["name"].is_string() &&
                    item["status"].is_string());
        EXPECT_TRUE(item["capabilities"].is_array());
    }
    const Json memories = body_of(standin.get("/api/v1/memories"));
    ASSERT_TRUE(memories["items"].is_array());
    for (const auto& item : memories["items"]) {
        EXPECT_TRUE(item["confidence"].is_number());
        EXPECT_TRUE(item["createdAt"].is_string());
    }
    const Json goals = body_of(standin.get("/api/v1/goals"));
    for (const auto& item : goals["items"]) EXPECT_TRUE(item["priority"].is_number_unsigned());
    EXPECT_TRUE(body_of(standin.get("/api/v1/internal/events"))["events"].is_array());
}

TEST(StandIn, BadInputGetsAJsonErrorNeverACrash) {
    StandIn standin;
    const Json good = {
        {"horizon", "week"}, {"priority", 3}, {"successCriteria", "s"}, {"title", "t"}};
    auto with = [&](const char* key, Json value) {
        Json body = good;
        body[key] = std::move(value);
        return body.dump();
    };
    Json missing = good;
    missing.erase("horizon");
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"GET", "/api/unknown", "", 404},
        {"POST", "/api/health", "", 404},
        {"GET", "/api/v1/workflows/", "", 404},
        {"GET", "/api/v1/workflows/wf-999", "", 404},
        {"POST", "/api/v1/workflows/wf-999/cancel", "", 404},
        {"POST", "/api/v1/workflows//cancel", "", 404},
        {"POST", "/api/v1/workflows", "not json", 400},
        {"POST", "/api/v1/workflows", "{\"title\":", 400},
        {"POST", "/api/v1/workflows", "[]", 400},
        {"POST", "/api/v1/workflows", missing.dump(), 400},
        {"POST", "/api/v1/workflows", with("title", 1), 400},
        {"POST", "/api/v1/workflows", with("priority", -1), 400},
        {"POST", "/api/v1/workflows", with("priority", 1.5), 400},
        {"POST", "/api/v1/workflows", with("priority", "3"), 400},
        {"POST", "/api/v1/workflows", with("priority", 4294967296ULL), 400},
        {"GET", "/api/v1/internal/events?limit=abc", "", 400},
        {"GET", "/api/v1/internal/events?limit=-1", "", 400},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.method) + " " + c.path + " " + c.body;
        auto res =
            std::string(c.method) == "GET" ? standin.get(c.path) : standin.post(c.path, c.body);
        expect_json_error(res, c.status, what);
    }
    // Nothing was started by the refused requests, and the server still answers.
    EXPECT_EQ(body_of(standin.get("/api/v1/workflows")), Json::array());
    EXPECT_EQ(standin.get("/api/health")->status, 200);
}

TEST(StandIn, LogsOneLinePerRequestWithoutTheToken) {
    StandIn standin;
    standin.get("/api/v1/agents");
    standin.get("/api/unknown");
    standin.get("/api/health", "Bearer wrong");
    // A line is written once its answer has gone out, so it may land a moment after.
    const char* expected[] = {"[tolvi-sidecar] GET /api/v1/agents 200\n",
                              "[tolvi-sidecar] GET /api/unknown 404\n",
                              "[tolvi-sidecar] GET /api/health 401\n"};
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto all_there = [&] {
        for (const char* line : expected) {
            if (out.find(line) == std::string::npos) return false;
        }
        return true;
    };
    while (out = standin.output(), !all_there() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(all_there()) << out;
    EXPECT_EQ(out.find(kToken), std::string::npos) << out;
}

}  // namespace
