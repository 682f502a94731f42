// What the nine proxy commands send to the sidecar and how its answers reach the page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvi_bridge/fake_sidecar.hpp"

namespace {

using framework::Json;
using proxy_test::FakeSidecar;
using proxy_test::Host;
using proxy_test::page_text;

// The sidecar's record for one workflow, with its fields in a different order from the page's and
// the free-form `result` keys given as b then a.
const std::string kWorkflow =
    R"({"result":{"b":1,"a":2},"error":null,"goalId":"g-1","progress":10,"stage":"plan","workflowId":"wf-1"})";
// The same record as the page receives it: the fields come out as workflowId, stage, progress,
// goalId, error, result whatever order the sidecar used, and the `result` keys come out as a then
// b.
const std::string kWorkflowForPage =
    R"({"workflowId":"wf-1","stage":"plan","progress":10,"goalId":"g-1","error":null,"result":{"a":2,"b":1}})";

// Each test gets a fresh fake sidecar and a Host aimed at its port; `host` must stay declared
// after `sidecar`, because members are initialised in declaration order and `sidecar.port()` is
// read while building `host`.
class ProxyCommands : public testing::Test {
protected:
    FakeSidecar sidecar;
    Host host{sidecar.port()};
};

// One command's expected round trip: the arguments it is called with, the request the sidecar
// should see, the body the sidecar answers, and the text the page should get back.
struct Route {
    std::string command;
    Json args;
    std::string method;
    std::string path;    // as the server decodes it
    std::string target;  // as sent
    std::string answer;
    std::string for_page;
};

// The nine proxy commands in one table. For example, `list_agents` answers an agent without
// `currentTask`, and the page gets `"currentTask":null` in its place. `get_recent_events` with no
// arguments is sent as `?limit=50`, while the server matches only the path without the query.
std::vector<Route> every_command() {
    return {
        {"get_health", Json::object(), "GET", "/api/health", "/api/health",
         R"({"services":{"db":"up"},"status":"ok"})", R"({"status":"ok","services":{"db":"up"}})"},
        {"list_agents", Json::object(), "GET", "/api/v1/agents", "/api/v1/agents",
         R"({"items":[{"capabilities":["code"],"status":"idle","name":"Ada","id":"a1"}]})",
         R"({"items":[{"id":"a1","name":"Ada","status":"idle","currentTask":null,"capabilities":["code"]}]})"},
        {"list_memories", Json::object(), "GET", "/api/v1/memories", "/api/v1/memories",
         R"({"items":[{"createdAt":"yesterday","confidence":0.5,"summary":"s","title":"t","id":"m1"}]})",
         R"({"items":[{"id":"m1","title":"t","summary":"s","confidence":0.5,"createdAt":"yesterday"}]})"},
        {"list_goals", Json::object(), "GET", "/api/v1/goals", "/api/v1/goals",
         R"({"items":[{"priority":2,"status":"open","title":"Ship","id":"g1"}]})",
         R"({"items":[{"id":"g1","title":"Ship","status":"open","priority":2}]})"},
        {"get_recent_events", Json::object(), "GET", "/api/v1/internal/events",
         "/api/v1/internal/events?limit=50", R"({"events":[1,"two",null]})",
         R"({"events":[1,"two",null]})"},
        {"list_workflows", Json::object(), "GET", "/api/v1/workflows", "/api/v1/workflows",
         "[" + kWorkflow + "," + kWorkflow + "]", "[" + kWorkflowForPage + "," + kWorkflowForPage + "]"},
        {"get_workflow", Json{{"id", "wf-1"}}, "GET", "/api/v1/workflows/wf-1",
         "/api/v1/workflows/wf-1", kWorkflow, kWorkflowForPage},
        {"start_workflow",
         Json{{"title", "T"}, {"successCriteria", "S"}, {"horizon", "week"}, {"priority", 1}},
         "POST", "/api/v1/workflows", "/api/v1/workflows", kWorkflow, kWorkflowForPage},
        {"cancel_workflow", Json{{"id", "wf-1"}}, "POST", "/api/v1/workflows/wf-1/cancel",
         "/api/v1/workflows/wf-1/cancel", kWorkflow, kWorkflowForPage},
    };
}

TEST_F(ProxyCommands, EachCommandSendsItsRequestWithTheTokenAndAnswersItsRecord) {
    const std::string bearer = "Bearer " + host.token();
    for (const auto& route : every_command()) {
        SCOPED_TRACE(route.command);
        // Clearing earlier requests lets `only_request()` see just this command's request.
        sidecar.forget_requests();
        sidecar.answer(route.method, route.path, 200, route.answer);

        EXPECT_EQ(page_text(host.call(route.command, route.args)), route.for_page);

        const auto seen = sidecar.only_request();
        EXPECT_EQ(seen.method, route.method);
        EXPECT_EQ(seen.target, route.target);
        EXPECT_EQ(seen.header("Authorization"), bearer);
        // Only `start_workflow` carries a body, which the next test checks; every other command
        // must send neither a body nor a Content-Type header.
        if (route.command != "start_workflow") {
            EXPECT_EQ(seen.body, "");
            EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
        }
    }
}

// The body's keys come out as horizon, priority, successCriteria, title, not in the order of
// `args`. The quote in the title stays escaped, and 4294967295, the largest u32, passes through
// unchanged.
TEST_F(ProxyCommands, StartWorkflowBodyHasItsKeysInOrder) {
    sidecar.answer("POST", "/api/v1/workflows", 200, kWorkflow);
    const Json args{{"title", "Launch \"v2\""}, {"successCriteria", "users: 100"},
                    {"horizon", "quarter"}, {"priority", 4294967295u}};
    ASSERT_TRUE(host.call("start_workflow", args).has_value());

    const auto seen = sidecar.only_request();
    EXPECT_EQ(seen.body,
              R"({"horizon":"quarter","priority":4294967295,"successCriteria":"users: 100","title":"Launch \"v2\""})");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
}

// A missing or null `limit` becomes 50, while 0 and the u32 maximum are sent as given.
TEST_F(ProxyCommands, RecentEventsAsksForTheLimitOrFifty) {
    const struct {
        Json args;
        std::string target;
    } cases[] = {
        {Json::object(), "/api/v1/internal/events?limit=50"},
        {Json{{"limit", nullptr}}, "/api/v1/internal/events?limit=50"},
        {Json{{"limit", 0}}, "/api/v1/internal/events?limit=0"},
        {Json{{"limit", 1000}}, "/api/v1/internal/events?limit=1000"},
        {Json{{"limit", 4294967295u}}, "/api/v1/internal/events?limit=4294967295"},
    };
    // One answer is enough for every case, because the route is matched on the path and the query
    // differs from case to case.
    sidecar.answer("GET", "/api/v1/internal/events", 200, R"({"events":[]})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        sidecar.forget_requests();
        EXPECT_EQ(page_text(host.call("get_recent_events", c.args)), R"({"events":[]})");
        EXPECT_EQ(sidecar.only_request().target, c.target);
    }
}

// Each id is percent-encoded so that it stays a single path segment: "a/b" is sent as a%2Fb, and
// "ü" as its two UTF-8 bytes %C3%BC. A segment that is exactly "." or ".." has its dots encoded,
// while the dot in "v1.2" is left as it is.
TEST_F(ProxyCommands, AnIdStaysOneSegmentOfThePath) {
    const struct {
        std::string id;
        std::string segment;
    } cases[] = {
        {"a/b", "a%2Fb"},
        {"x?stage=done", "x%3Fstage%3Ddone"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"v1.2", "v1.2"},
        {"#frag ment", "%23frag%20ment"},
        {"ünï", "%C3%BCn%C3%AF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        sidecar.forget_requests();
        // The answers are ignored, and no route is registered for these ids; only the two requests
        // that reach the sidecar are checked.
        host.call("get_workflow", Json{{"id", c.id}});
        host.call("cancel_workflow", Json{{"id", c.id}});
        const auto seen = sidecar.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].target, "/api/v1/workflows/" + c.segment);
        // `path` is the server's decoding of `target`, so the id arrives intact and unsplit.
        EXPECT_EQ(seen[0].path, "/api/v1/workflows/" + c.id);
        EXPECT_EQ(seen[1].target, "/api/v1/workflows/" + c.segment + "/cancel");
        EXPECT_EQ(seen[1].path, "/api/v1/workflows/" + c.id + "/cancel");
    }
}

TEST_F(ProxyCommands, BadArgumentsAreRefusedWithoutARequest) {
    const Json start{{"title", "T"}, {"successCriteria", "S"}, {"horizon", "week"}, {"priority", 1}};
    // `without` and `with` copy the valid start arguments and drop or replace one key, so each
    // case breaks exactly one field.
    const auto without = [&](const char* key) {
        Json args = start;
        args.erase(key);
        return args;
    };
    const auto with = [&](const char* key, Json value) {
        Json args = start;
        args[key] = std::move(value);
        return args;
    };
    // Each rejection reads "invalid args `key` for command `name`: " plus a reason. A float is
    // refused even when it is whole, as with 2.0, and 4294967296, one above the u32 maximum, is an
    // invalid value rather than an invalid type.
    const struct {
        std::string command;
        Json args;
        std::string rejection;
    } cases[] = {
        {"get_workflow", Json::object(),
         "invalid args `id` for command `get_workflow`: command get_workflow missing required key id"},
        {"cancel_workflow", Json{{"id", nullptr}},
         "invalid args `id` for command `cancel_workflow`: invalid type: null, expected a string"},
        {"get_workflow", Json{{"id", 7}},
         "invalid args `id` for command `get_workflow`: invalid type: integer `7`, expected a string"},
        {"start_workflow", without("successCriteria"),
         "invalid args `successCriteria` for command `start_workflow`: command start_workflow "
         "missing required key successCriteria"},
        {"start_workflow", with("priority", -1),
         "invalid args `priority` for command `start_workflow`: invalid value: integer `-1`, "
         "expected u32"},
        {"start_workflow", with("priority", 2.0),
         "invalid args `priority` for command `start_workflow`: invalid type: floating point "
         "`2.0`, expected u32"},
        {"start_workflow", with("horizon", Json::array()),
         "invalid args `horizon` for command `start_workflow`: invalid type: sequence, expected a "
         "string"},
        {"get_recent_events", Json{{"limit", "10"}},
         "invalid args `limit` for command `get_recent_events`: invalid type: string \"10\", "
         "expected u32"},
        {"get_recent_events", Json{{"limit", 4294967296u}},
         "invalid args `limit` for command `get_recent_events`: invalid value: integer "
         "`4294967296`, expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        EXPECT_EQ(page_text(host.call(c.command, c.args)), "rejected: " + c.rejection);
    }
    // Checked once after all nine cases: no rejected call sent anything to the sidecar.
    EXPECT_TRUE(sidecar.requests().empty());
}

// A 500 carrying a valid record is still passed to the page. The 404 fails only because its body
// lacks `items`, and the error is a decoding error rather than anything about the status.
TEST_F(ProxyCommands, TheStatusIsNeverExamined) {
    sidecar.answer("GET", "/api/v1/workflows/wf-1", 500, kWorkflow);
    EXPECT_EQ(page_text(host.call("get_workflow", Json{{"id", "wf-1"}})), kWorkflowForPage);

    sidecar.answer("GET", "/api/v1/agents", 404, R"({"error":"Not found"})");
    const auto answer = host.call("list_agents");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "Invalid response: error decoding response body: missing field `items`");
}

TEST_F(ProxyCommands, ABodyCutShortIsAnInvalidResponse) {
    // The truncated JSON fails to decode; only the "Invalid response: " prefix is checked, so the
    // wording after it can vary.
    sidecar.answer_cut_short("GET", "/api/health", R"({"status":"ok",)");
    const auto answer = host.call("get_health");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("Invalid response: ")) << answer.error();
}

TEST(ProxyCommandsWithoutSidecar, EveryCommandIsUnreachable) {
    // Nothing listens on this port, so every connection fails before any request is sent.
    Host host{orvanta_test::free_loopback_port()};
    for (const auto& route : every_command()) {
        SCOPED_TRACE(route.command);
        const auto answer = host.call(route.command, route.args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with("Sidecar unreachable: ")) << answer.error();
        // The error must carry some detail after its prefix, not the prefix alone.
        EXPECT_GT(answer.error().size(), std::string("Sidecar unreachable: ").size());
    }
}

}  // namespace
