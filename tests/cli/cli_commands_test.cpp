// The command-line style commands: the log export and the two workflow calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/app_version.hpp"
#include "tolvi_bridge/fake_sidecar.hpp"

namespace {

namespace fs = std::filesystem;
using framework::Json;
using proxy_test::FakeSidecar;
using proxy_test::Host;
using proxy_test::page_text;

// Reads the whole file as bytes. A missing file gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Declaration order matters: sidecar is built before host, because host takes sidecar.port(). out_
// is a per-process folder removed after each test.
class CliCommands : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time apart.
        out_ = fs::temp_directory_path() / ("orvanta-cli-" + std::to_string(::getpid()));
        fs::create_directories(out_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(out_, ignored);
    }

    FakeSidecar sidecar;
    Host host{sidecar.port()};
    fs::path out_;
};

// The exact text of the log document for an export time.
std::string log_document(const std::string& exported) {
    // Keys are sorted, the indent is two spaces, there is no trailing newline, and events is
    // always empty here.
    return "{\n"
           "  \"events\": [],\n"
           "  \"exported\": \"" + exported + "\",\n"
           "  \"runtime\": \"tolvi-desktop\",\n"
           "  \"version\": \"" + orvanta_test::kAppVersion + "\"\n"
           "}";
}

// The export time cannot be predicted. It is read back from the file, checked against the pattern
// (UTC, with an optional fraction of 3, 6 or 9 digits), and then the whole text is compared with
// log_document of that value.
void expect_exported_to(const framework::InvokeResult& answer, const std::string& path) {
    EXPECT_EQ(page_text(answer),
              R"({"command":"export-logs","success":true,"message":"Logs exported to )" + path +
                  R"(","data":{"path":")" + path + R"("}})");
    const std::string text = read_text(path);
    // Parsing with exceptions off turns bad text into a discarded value rather than an object, so
    // the ASSERT fails instead of the test throwing.
    const auto document = Json::parse(text, nullptr, false);
    ASSERT_TRUE(document.is_object()) << text;
    const std::string exported = document.value("exported", "");
    EXPECT_TRUE(std::regex_match(
        exported, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << exported;
    EXPECT_EQ(text, log_document(exported));
}

TEST_F(CliCommands, ExportWritesTheLogDocumentAndReplacesAnyFileThere) {
    const std::string path = (out_ / "logs.json").string();
    {
        // A 4097-byte file is already at the path, and the second export checks again over the
        // first one's output.
        std::ofstream earlier(path);
        earlier << std::string(4096, 'x') << "\n";
    }
    expect_exported_to(host.call("cli_export_logs", Json{{"path", path}}), path);
    expect_exported_to(host.call("cli_export_logs", Json{{"path", path}}), path);
}

TEST_F(CliCommands, ExportWithoutAPathWritesTheDefaultFile) {
    // A missing path and a null path both fall back to this file.
    const std::string fallback = "/tmp/tolvi-logs.json";
    for (const Json& args : {Json::object(), Json{{"path", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        // The file is removed before each case so the check sees a fresh write.
        fs::remove(fallback);
        expect_exported_to(host.call("cli_export_logs", args), fallback);
    }
    fs::remove(fallback);
}

TEST_F(CliCommands, ExportRefusals) {
    const std::string missing = (out_ / "no-such-dir" / "logs.json").string();
    EXPECT_EQ(page_text(host.call("cli_export_logs", Json{{"path", missing}})),
              "rejected: Cannot write logs: No such file or directory");
    // The missing parent folder is not created.
    EXPECT_FALSE(fs::exists(out_ / "no-such-dir"));

    EXPECT_EQ(page_text(host.call("cli_export_logs", Json{{"path", out_.string()}})),
              "rejected: Cannot write logs: Is a directory");

    // The name up to the NUL byte is not where the page asked to write.
    const std::string cut = (out_ / "logs.json").string();
    // The three-byte constructor keeps the NUL. The export is refused, so nothing appears at the
    // name before it.
    EXPECT_EQ(page_text(host.call("cli_export_logs", Json{{"path", cut + std::string("\0.x", 3)}})),
              "rejected: Cannot write logs: file name contains a NUL byte");
    EXPECT_FALSE(fs::exists(cut));

    EXPECT_EQ(page_text(host.call("cli_export_logs", Json{{"path", 5}})),
              "rejected: invalid args `path` for command `cli_export_logs`: invalid type: "
              "integer `5`, expected a string");
}

TEST_F(CliCommands, StatusCountsEveryWorkflowButTheCompleteOnes) {
    // Only an object whose stage is exactly "complete" is excluded. "Complete", a missing or
    // numeric stage, a bare string and null all count, so 8 total minus 2 gives 6 active. A 503
    // body is still decoded and counted. An object body fails because a sequence is expected. Keys
    // inside workflows come back sorted.
    const struct {
        int status;
        std::string answer;
        std::string for_page;
    } cases[] = {
        {200, "[]",
         R"({"command":"status","success":true,"message":"0 workflows, 0 active","data":{"active":0,"total":0,"workflows":[]}})"},
        {200,
         R"([{"stage":"complete"},{"stage":"Complete"},{"stage":"running"},{},{"stage":1},"complete",null,{"stage":"complete","z":1,"a":2}])",
         R"({"command":"status","success":true,"message":"8 workflows, 6 active","data":{"active":6,"total":8,"workflows":[{"stage":"complete"},{"stage":"Complete"},{"stage":"running"},{},{"stage":1},"complete",null,{"a":2,"stage":"complete","z":1}]}})"},
        {503, R"([{"stage":"plan"}])",
         R"({"command":"status","success":true,"message":"1 workflows, 1 active","data":{"active":1,"total":1,"workflows":[{"stage":"plan"}]}})"},
        {404, R"({"error":"Not found"})",
         "rejected: Invalid response: error decoding response body: invalid type: map, expected a "
         "sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Earlier requests are forgotten so only_request sees just this call's request.
        sidecar.forget_requests();
        sidecar.answer("GET", "/api/v1/workflows", c.status, c.answer);
        EXPECT_EQ(page_text(host.call("cli_status")), c.for_page);
        const auto seen = sidecar.only_request();
        EXPECT_EQ(seen.target, "/api/v1/workflows");
        EXPECT_EQ(seen.header("Authorization"), "Bearer " + host.token());
    }

    // A body that is not JSON is rejected, and only the prefix is checked.
    sidecar.answer("GET", "/api/v1/workflows", 200, "not json");
    const std::string text = page_text(host.call("cli_status"));
    EXPECT_TRUE(text.starts_with("rejected: Invalid response: ")) << text;
}

TEST_F(CliCommands, RunWorkflowPostsAWeekAtPriorityThreeWithTheToken) {
    // The sidecar answers 401 in every case, yet the command reports success. The message uses
    // workflowId only when it is a string and says "unknown" otherwise. data echoes the body with
    // its keys sorted.
    const struct {
        std::string answer;
        std::string for_page;
    } cases[] = {
        {R"({"workflowId":"wf-9","stage":"plan","a":{"d":1,"c":2}})",
         R"({"command":"run-workflow","success":true,"message":"Workflow started: wf-9","data":{"a":{"c":2,"d":1},"stage":"plan","workflowId":"wf-9"}})"},
        {R"({"workflowId":42})",
         R"({"command":"run-workflow","success":true,"message":"Workflow started: unknown","data":{"workflowId":42}})"},
        {R"({"error":"Unauthorized"})",
         R"({"command":"run-workflow","success":true,"message":"Workflow started: unknown","data":{"error":"Unauthorized"}})"},
        {R"(["wf-9"])",
         R"({"command":"run-workflow","success":true,"message":"Workflow started: unknown","data":["wf-9"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        sidecar.forget_requests();
        sidecar.answer("POST", "/api/v1/workflows", 401, c.answer);
        EXPECT_EQ(page_text(host.call("cli_run_workflow", Json{{"title", "Q3 plan"}, {"goal", "ship \"it\""}})),
                  c.for_page);
        const auto seen = sidecar.only_request();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/api/v1/workflows");
        // Body keys are sorted. goal is sent as successCriteria, and horizon "week" and priority 3
        // are fixed.
        EXPECT_EQ(seen.body,
                  R"({"horizon":"week","priority":3,"successCriteria":"ship \"it\"","title":"Q3 plan"})");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.header("Authorization"), "Bearer " + host.token());
    }

    // An empty body cannot be decoded and is rejected.
    sidecar.answer("POST", "/api/v1/workflows", 200, "");
    const std::string text =
        page_text(host.call("cli_run_workflow", Json{{"title", "t"}, {"goal", "g"}}));
    EXPECT_TRUE(text.starts_with("rejected: Invalid response: ")) << text;
}

TEST_F(CliCommands, AnswersAreReadWithTheirLength) {
    using namespace std::string_literals;
    const std::string undecodable = "rejected: Invalid response: error decoding response body: ";
    // Each body is read with its full length: a NUL after the value, a second value, and a leading
    // byte-order mark are each rejected by both commands with their own position.
    const struct {
        std::string answer;
        std::string rejection;
    } cases[] = {
        {"[]\0 trailing garbage"s, "NUL byte after the value at line 1 column 3"},
        {"[] []", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF[]", "byte-order mark before the value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        sidecar.answer("GET", "/api/v1/workflows", 200, c.answer);
        EXPECT_EQ(page_text(host.call("cli_status")), undecodable + c.rejection);
        sidecar.answer("POST", "/api/v1/workflows", 200, c.answer);
        EXPECT_EQ(page_text(host.call("cli_run_workflow", Json{{"title", "t"}, {"goal", "g"}})),
                  undecodable + c.rejection);
    }
}

TEST_F(CliCommands, RunWorkflowRefusesBadArgumentsWithoutARequest) {
    const struct {
        Json args;
        std::string rejection;
    } cases[] = {
        {Json{{"goal", "g"}},
         "invalid args `title` for command `cli_run_workflow`: command cli_run_workflow missing "
         "required key title"},
        {Json{{"title", "t"}, {"goal", nullptr}},
         "invalid args `goal` for command `cli_run_workflow`: invalid type: null, expected a "
         "string"},
        {Json{{"title", true}, {"goal", "g"}},
         "invalid args `title` for command `cli_run_workflow`: invalid type: boolean `true`, "
         "expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(page_text(host.call("cli_run_workflow", c.args)), "rejected: " + c.rejection);
    }
    // Bad arguments are refused before any request is sent.
    EXPECT_TRUE(sidecar.requests().empty());
}

TEST(CliCommandsWithoutSidecar, TheWorkflowCallsAreUnreachable) {
    // A free port with nothing listening, so both workflow calls report the sidecar unreachable.
    Host host{orvanta_test::free_loopback_port()};
    for (const auto& [command, args] :
         {std::pair{"cli_status", Json::object()},
          std::pair{"cli_run_workflow", Json{{"title", "t"}, {"goal", "g"}}}}) {
        SCOPED_TRACE(command);
        const std::string text = page_text(host.call(command, args));
        EXPECT_TRUE(text.starts_with("rejected: Sidecar unreachable: ")) << text;
    }
}

}  // namespace
