// How the sidecar's answers are read as records and written back for the page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvi_bridge/fake_sidecar.hpp"

namespace {

using framework::Json;
using proxy_test::FakeSidecar;
using proxy_test::Host;
using proxy_test::page_text;

// Each unreadable answer reaches the page as this text followed by the parser's own description,
// so cases append the expected description to it.
const std::string kUndecodable = "rejected: Invalid response: error decoding response body: ";

// One host command and the sidecar route it calls: check() registers the canned answer on method
// and path, then invokes name with args.
struct Command {
    std::string name;
    Json args;
    std::string method;
    std::string path;
};

const Command kHealth{"get_health", Json::object(), "GET", "/api/health"};
const Command kAgents{"list_agents", Json::object(), "GET", "/api/v1/agents"};
const Command kMemories{"list_memories", Json::object(), "GET", "/api/v1/memories"};
const Command kGoals{"list_goals", Json::object(), "GET", "/api/v1/goals"};
const Command kEvents{"get_recent_events", Json::object(), "GET", "/api/v1/internal/events"};
const Command kWorkflows{"list_workflows", Json::object(), "GET", "/api/v1/workflows"};
// The id argument "w" becomes the last path segment, so the answer must be registered on
// /api/v1/workflows/w.
const Command kWorkflow{"get_workflow", Json{{"id", "w"}}, "GET", "/api/v1/workflows/w"};

struct Case {
    // A reference, which is fine because every case names one of the namespace-scope commands
    // above, and those outlive each check() call.
    const Command& command;
    std::string answer;
    std::string for_page;  // the page's JSON text, or "rejected: " and the text
};

class Records : public testing::Test {
protected:
    // Answers on one route replace each other, since the fake keys them by method and path, so
    // cases on the same command run in sequence without interfering. The page text must match
    // exactly.
    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            // The body is cut to 120 characters so that bodies of a million characters, as in the
            // nesting test, do not flood the trace.
            SCOPED_TRACE(c.command.name + " on " + c.answer.substr(0, 120));
            sidecar.answer(c.command.method, c.command.path, 200, c.answer);
            EXPECT_EQ(page_text(host.call(c.command.name, c.command.args)), c.for_page);
        }
    }
    // Only the start of the rejection is ours; the rest is the parser's description.
    void check_rejected(const Command& command, const std::string& answer,
                        const std::string& starts_with) {
        SCOPED_TRACE(command.name + " on " + answer.substr(0, 80));
        sidecar.answer(command.method, command.path, 200, answer);
        const std::string text = page_text(host.call(command.name, command.args));
        // The prefix must match and something must follow it, so a rejection with an empty
        // description still fails.
        EXPECT_TRUE(text.starts_with(starts_with)) << text;
        EXPECT_GT(text.size(), starts_with.size()) << "no description";
    }

    FakeSidecar sidecar;
    // Declared after sidecar because it needs sidecar.port(). Destruction runs in reverse order,
    // so the host goes before the fake stops serving.
    Host host{sidecar.port()};
};

// currentTask may be absent and is then written as null, while capabilities must be present. The
// failing item is named by its index, as in items[1] or items[0].capabilities[1].
TEST_F(Records, AgentItems) {
    check({
        {kAgents, R"({"items":[{"id":"a","name":"n","status":"s","capabilities":[]}]})",
         R"({"items":[{"id":"a","name":"n","status":"s","currentTask":null,"capabilities":[]}]})"},
        {kAgents, R"({"items":[{"id":"a","name":"n","status":"s","currentTask":null,"capabilities":["x"]}]})",
         R"({"items":[{"id":"a","name":"n","status":"s","currentTask":null,"capabilities":["x"]}]})"},
        {kAgents, R"({"items":[{"id":"a","name":"n","status":"s","currentTask":"t","capabilities":[]}]})",
         R"({"items":[{"id":"a","name":"n","status":"s","currentTask":"t","capabilities":[]}]})"},
        {kAgents,
         R"({"items":[{"id":"a","name":"n","status":"s","capabilities":[]},{"id":"b","name":"n","status":"s"}]})",
         kUndecodable + "items[1]: missing field `capabilities`"},
        {kAgents, R"({"items":[{"id":"a","name":"n","status":"s","capabilities":["x",1]}]})",
         kUndecodable + "items[0].capabilities[1]: invalid type: integer `1`, expected a string"},
        {kAgents, R"({"items":[{"id":"a","name":"n","status":"s","currentTask":7,"capabilities":[]}]})",
         kUndecodable + "items[0].currentTask: invalid type: integer `7`, expected a string"},
        {kAgents, R"({"items":null})",
         kUndecodable + "items: invalid type: null, expected a sequence"},
    });
}

// services may be null but must be present, and any object in it is written back with its keys
// sorted at every depth. A body that is a top-level array is reported against the struct's name.
TEST_F(Records, HealthServicesMayBeNullButMustBeThere) {
    check({
        {kHealth, R"({"status":"ok","services":null})", R"({"status":"ok","services":null})"},
        {kHealth, R"({"status":"ok","services":{"z":[{"b":1,"a":0}],"c":true}})",
         R"({"status":"ok","services":{"c":true,"z":[{"a":0,"b":1}]}})"},
        {kHealth, R"({"status":"ok"})", kUndecodable + "missing field `services`"},
        {kHealth, R"({"status":null,"services":null})",
         kUndecodable + "status: invalid type: null, expected a string"},
        {kHealth, R"([{"status":"ok","services":null}])",
         kUndecodable + "invalid type: sequence, expected struct HealthResponse"},
    });
}

TEST_F(Records, UnsignedFieldsTakeIntegersInRangeOnly) {
    // workflow is the minimal answer; written is the page text, with the three optional fields
    // appended as null in that order.
    const auto workflow = [](const std::string& progress) {
        return R"({"workflowId":"w","stage":"s","progress":)" + progress + "}";
    };
    const auto written = [](const std::string& progress) {
        return R"({"workflowId":"w","stage":"s","progress":)" + progress +
               R"(,"goalId":null,"error":null,"result":null})";
    };
    // progress is unsigned 32-bit. 0 and 4294967295 pass, but 4294967296 is one past the top. Any
    // number written with a fraction or exponent counts as floating point, even 5.0, and 1e2 is
    // reported as 100.0. -0 counts as an out-of-range integer.
    check({
        {kWorkflow, workflow("0"), written("0")},
        {kWorkflow, workflow("4294967295"), written("4294967295")},
        {kWorkflow, workflow("42.5"),
         kUndecodable + "progress: invalid type: floating point `42.5`, expected u32"},
        {kWorkflow, workflow("5.0"),
         kUndecodable + "progress: invalid type: floating point `5.0`, expected u32"},
        {kWorkflow, workflow("1e2"),
         kUndecodable + "progress: invalid type: floating point `100.0`, expected u32"},
        {kWorkflow, workflow("-1"),
         kUndecodable + "progress: invalid value: integer `-1`, expected u32"},
        {kWorkflow, workflow("-0"),
         kUndecodable + "progress: invalid value: integer `-0`, expected u32"},
        {kWorkflow, workflow("4294967296"),
         kUndecodable + "progress: invalid value: integer `4294967296`, expected u32"},
        {kWorkflow, workflow("\"7\""),
         kUndecodable + "progress: invalid type: string \"7\", expected u32"},
        {kGoals, R"({"items":[{"id":"g","title":"t","status":"s","priority":2.5}]})",
         kUndecodable + "items[0].priority: invalid type: floating point `2.5`, expected u32"},
    });
}

TEST_F(Records, DoubleFieldsTakeAnyNumber) {
    const auto memory = [](const std::string& confidence) {
        return R"({"items":[{"id":"m","title":"t","summary":"s","confidence":)" + confidence +
               R"(,"createdAt":"not a date"}]})";
    };
    // Any number is accepted: the integer 1 is written as 1.0 and 1e-3 as 0.001. A quoted number
    // is still rejected. createdAt comes back exactly as given, even though it is not a date.
    check({
        {kMemories, memory("1"), memory("1.0")},
        {kMemories, memory("-3.25"), memory("-3.25")},
        {kMemories, memory("1e-3"), memory("0.001")},
        {kMemories, memory("\"0.5\""),
         kUndecodable + "items[0].confidence: invalid type: string \"0.5\", expected f64"},
    });
}

TEST_F(Records, WorkflowStatusDropsUnlistedKeysAndWritesAbsentOptionalsAsNull) {
    // Unlisted keys are dropped and the output follows the record's field order, whatever the
    // input order. result accepts any JSON and sorts its keys at every level, but goalId must be a
    // string.
    check({
        {kWorkflow, R"({"extra":{"x":1},"progress":3,"stage":"s","workflowId":"w"})",
         R"({"workflowId":"w","stage":"s","progress":3,"goalId":null,"error":null,"result":null})"},
        {kWorkflow,
         R"({"workflowId":"w","stage":"s","progress":3,"goalId":null,"error":"boom","result":false})",
         R"({"workflowId":"w","stage":"s","progress":3,"goalId":null,"error":"boom","result":false})"},
        {kWorkflow,
         R"({"workflowId":"w","stage":"s","progress":3,"result":{"z":{"y":[{"n":1,"m":2}],"b":0},"a":1}})",
         R"({"workflowId":"w","stage":"s","progress":3,"goalId":null,"error":null,"result":{"a":1,"z":{"b":0,"y":[{"m":2,"n":1}]}}})"},
        {kWorkflow, R"({"workflowId":"w","stage":"s","progress":3,"goalId":1})",
         kUndecodable + "goalId: invalid type: integer `1`, expected a string"},
    });
}

TEST_F(Records, AListedKeyGivenTwiceIsUnreadable) {
    // A listed key given twice is rejected, at the record's path. Twice-given unlisted keys pass,
    // and inside a JSON value the later duplicate wins: {"a":1,"a":2} becomes {"a":2}.
    check({
        {kWorkflow, R"({"workflowId":"w","stage":"s","progress":3,"workflowId":"v"})",
         kUndecodable + "duplicate field `workflowId`"},
        {kGoals,
         R"({"items":[{"id":"g","title":"t","status":"s","priority":1,"title":"u"}]})",
         kUndecodable + "items[0]: duplicate field `title`"},
        {kEvents, R"({"events":[],"events":[]})", kUndecodable + "duplicate field `events`"},
        // Keys the record does not list, and keys inside a JSON value, are not the record's.
        {kWorkflow, R"({"x":1,"workflowId":"w","stage":"s","progress":3,"x":2})",
         R"({"workflowId":"w","stage":"s","progress":3,"goalId":null,"error":null,"result":null})"},
        {kWorkflow, R"({"workflowId":"w","stage":"s","progress":3,"result":{"a":1,"a":2}})",
         R"({"workflowId":"w","stage":"s","progress":3,"goalId":null,"error":null,"result":{"a":2}})"},
    });
}

TEST_F(Records, EventsComeBackWithTheirKeysSorted) {
    // Each event is any JSON value. Object keys are sorted at every depth while array order is
    // kept, so [3,{...}] keeps 3 first. An events object is rejected.
    check({
        {kEvents, R"({"events":[{"z":{"y":1,"b":[{"d":1,"c":2}]},"a":null},[3,{"q":1,"p":2}]]})",
         R"({"events":[{"a":null,"z":{"b":[{"c":2,"d":1}],"y":1}},[3,{"p":2,"q":1}]]})"},
        {kEvents, R"({"events":{"a":1}})",
         kUndecodable + "events: invalid type: map, expected a sequence"},
    });
}

TEST_F(Records, AWorkflowListingIsABareArray) {
    // The listing is a top-level array, so an error inside it is reported as [1] with no field
    // name in front.
    check({
        {kWorkflows, "[]", "[]"},
        {kWorkflows, R"({"items":[]})", kUndecodable + "invalid type: map, expected a sequence"},
        {kWorkflows, R"([{"workflowId":"w","stage":"s","progress":1},{"workflowId":"v"}])",
         kUndecodable + "[1]: missing field `stage`"},
    });
}

TEST_F(Records, ABodyThatIsNotOneJsonValueIsUnreadable) {
    // The bodies are empty, blank, a bare word, a value with trailing text, two values, a
    // truncated object, and a string holding a raw byte. Each is rejected, but its description is
    // only checked to exist.
    for (const std::string body : {"", "   ", "ok", R"({"status":"ok","services":null} trailing)",
                                   R"({"status":"ok","services":null}{})", "{\"status\":\"ok\",",
                                   "{\"status\":\"\xff\",\"services\":null}"}) {
        check_rejected(kHealth, body, kUndecodable);
    }
}

TEST_F(Records, TheBodyIsReadWithItsLength) {
    const std::string health = R"({"status":"ok","services":null})";
    using namespace std::string_literals;
    // Bodies are std::string values built with the s suffix, so embedded NULs count toward their
    // length. health is 31 characters, so a NUL right after it sits at column 32, and " {}" puts
    // its brace at column 33.
    check({
        {kHealth, health + "\0 trailing garbage"s,
         kUndecodable + "NUL byte after the value at line 1 column 32"},
        {kHealth, health + "\n\0"s, kUndecodable + "NUL byte after the value at line 2 column 1"},
        {kHealth, "\0"s + health,
         kUndecodable + "NUL byte where a value was expected at line 1 column 1"},
        {kHealth, R"({"status":"o)" + "\0"s + R"(k","services":null})",
         kUndecodable + "control character (\\u0000-\\u001F) found while parsing a string at "
                        "line 1 column 13"},
        {kHealth, health + " {}", kUndecodable + "trailing characters at line 1 column 33"},
        {kHealth, "\xEF\xBB\xBF" + health,
         kUndecodable + "byte-order mark before the value at line 1 column 1"},
        // An escaped NUL is a character of the text like any other.
        {kHealth, R"({"status":"o\u0000k","services":null})",
         R"({"status":"o\u0000k","services":null})"},
        {kHealth, health + " \r\n\t", health},
    });
}

TEST_F(Records, UnlistedKeysAreIgnoredWhateverTheirValue) {
    // Unlisted keys may hold numbers beyond a double, such as 1e400 or -1e999, and escaped
    // surrogate pairs, and the body is still accepted.
    const std::string written =
        R"({"workflowId":"w","stage":"s","progress":3,"goalId":null,"error":null,"result":null})";
    check({
        {kWorkflow,
         R"({"big":1e400,"workflowId":"w","long":123456789012345678901234567890123456789e999,)"
         R"("stage":"s","deep":[{"x":-1e999}],"progress":3,"text":"\ud83d\ude00"})",
         written},
        // Inside the record's own values a number must still fit a double.
        {kWorkflow, R"({"workflowId":"w","stage":"s","progress":3,"result":[1e400]})",
         kUndecodable + "number out of range at line 1 column 54"},
        {kMemories,
         R"({"items":[{"id":"m","title":"t","summary":"s","confidence":1e400,"createdAt":""}]})",
         kUndecodable + "number out of range at line 1 column 60"},
    });
    // Unlisted values are still JSON: a broken one makes the body unreadable.
    check_rejected(kWorkflow, R"({"x":[1,],"workflowId":"w","stage":"s","progress":3})",
                   kUndecodable);
    check_rejected(kWorkflow, R"({"x":"\ud800","workflowId":"w","stage":"s","progress":3})",
                   kUndecodable);
}

TEST_F(Records, NestingIsBoundedInsteadOfExhaustingTheStack) {
    // The record's object and its array take two levels of the 128.
    const auto nested = [](std::size_t depth) {
        // Builds depth empty arrays, one nested inside the next, within the events array.
        return R"({"events":[)" + std::string(depth, '[') + std::string(depth, ']') + "]}";
    };
    check({
        {kEvents, nested(126), nested(126)},
        {kEvents, nested(127), kUndecodable + "recursion limit exceeded"},
        {kEvents, nested(1'000'000), kUndecodable + "recursion limit exceeded"},
    });
}

}  // namespace
