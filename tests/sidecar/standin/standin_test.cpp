#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>

#include <chrono>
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
    // port_ is set here, and client_ is declared after port_, so its initializer sees the chosen
    // port.
    StandIn() : port_(free_port()) {
        platform::SpawnOptions options;
        options.program = ORVANTA_SIDECAR_BIN;
        options.env = {{"TOLVI_SIDECAR_PORT", std::to_string(port_)},
                       {"TOLVI_SIDECAR_TOKEN", kToken},
                       {"TOLVI_SIDECAR_RUNTIME", "sea"}};
        // Opened with O_APPEND and shared by stdout and stderr, so both streams land in out.log in
        // the order they are written.
        log_ = platform::UniqueFd(
            ::open((dir_ / "out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        options.stdout_ = platform::Stdio::from_fd(log_.get());
        options.stderr_ = platform::Stdio::from_fd(log_.get());
        auto child = platform::spawn(options);
        // A failed spawn is reported without ending the test and leaves child_ empty.
        EXPECT_TRUE(child.has_value()) << child.error();
        if (child) child_ = std::move(*child);
        // Blocks until /api/health accepts kToken, printing the log so far if it never does.
        EXPECT_TRUE(wait_healthy(port_, kToken)) << output();
        // Later requests give up after 5 s without a reply.
        client_.set_read_timeout(5);
    }
    ~StandIn() {
        // Only a child not yet collected is killed and waited for, so a test that already saw it
        // end is left alone.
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
        // An empty body is sent without a content type; any other body is sent as JSON.
        if (body.empty()) return client_.Post(path, headers(auth), "", 0, "");
        return client_.Post(path, headers(auth), body, "application/json");
    }
    httplib::Result options(const std::string& path, const httplib::Headers& headers) {
        return client_.Options(path, headers);
    }
    httplib::Result get_from(const std::string& path, const std::string& origin,
                             std::optional<std::string> auth = std::nullopt) {
        auto all = headers(auth);
        all.emplace("Origin", origin);
        return client_.Get(path, all);
    }
    std::uint16_t port() const { return port_; }
    platform::Child& child() { return *child_; }
    std::string output() const { return read_file(dir_ / "out.log"); }

  private:
    // nullopt sends the correct bearer token, an empty string sends no Authorization header, and
    // any other value is sent verbatim as the header.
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

// Parses without exceptions: bad JSON gives a discarded value, and a failed request gives null
// after failing the test.
Json body_of(const httplib::Result& res) {
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    return Json::parse(res->body, nullptr, false);
}

// An error answer must have the given status, a JSON object body with a string error field, and a
// Content-Type of exactly application/json.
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
    // stdout is read to its end before waiting, so the child can never block on a full pipe.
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
        // Its complaints on stderr are discarded to keep the test output quiet.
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
    // Each wrong form is refused: no header, a wrong token, one character too many or too few, a
    // lowercase scheme, a double space, and the bare token without its scheme.
    const std::string wrong[] = {
        "",  // no header at all
        "Bearer wrong",
        "Bearer " + token + "x",
        "Bearer " + token.substr(0, token.size() - 1),
        "bearer " + token,
        "Bearer  " + token,
        token,
    };
    // Every form is tried on a plain route, a listing and shutdown, so no route skips the check.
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
    // Termination must count as a clean end, with exit status 0 as after the shutdown route.
    ASSERT_TRUE(standin.child().terminate().has_value());
    const auto status = wait_for_end(standin.child(), 10000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
}

TEST(StandIn, WorkflowIsStartedListedFetchedAndCancelled) {
    StandIn standin;
    // The four fields a start request needs; priority must be an unsigned number.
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
    // The listing must hold the started workflow exactly as the start answer gave it.
    EXPECT_EQ(listed[0], started);
    EXPECT_EQ(body_of(standin.get("/api/v1/workflows/" + id)), started);

    const Json cancelled = body_of(standin.post("/api/v1/workflows/" + id + "/cancel"));
    EXPECT_EQ(cancelled["workflowId"], id);
    // Cancelling changes the stage, and a later fetch returns the cancelled form.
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
    // With limit=2 the first two events are the start and the cancel, in that order; limit=0 gives
    // an empty list.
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
    // Copies the good request with one field replaced, so each case breaks exactly one rule.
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
    // Unknown routes, a wrong method, and empty or unknown ids give 404. Malformed or non-object
    // JSON, a missing field and a numeric title give 400. So does a priority that is negative,
    // fractional, a string, or 4294967296, one past the 32-bit maximum. A limit that is no number
    // or is negative also gives 400.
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
    // A wrong token, so this request is refused with 401 yet still logged.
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
    // The comma expression re-reads the log before every check, polling every 10 ms until all
    // lines are there or 5 s pass.
    while (out = standin.output(), !all_there() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(all_there()) << out;
    // The token must appear nowhere in the output, not even from the refused request.
    EXPECT_EQ(out.find(kToken), std::string::npos) << out;
}

// Reads one answer from `fd`: its head, then as many body bytes as Content-Length names.
std::optional<std::string> read_answer(int fd, std::string& pending) {
    // pending carries bytes received beyond an earlier answer; the head is complete once its blank
    // line, \r\n\r\n, has arrived.
    while (pending.find("\r\n\r\n") == std::string::npos) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A closed connection, an error or the socket's receive timeout gives nullopt.
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t head_end = pending.find("\r\n\r\n") + 4;
    const std::string head = pending.substr(0, head_end);
    const auto at = head.find("Content-Length: ");
    // Only an answer with a Content-Length header spelled exactly this way can be framed; without
    // it the answer counts as unreadable.
    if (at == std::string::npos) return std::nullopt;
    // 16 is the length of "Content-Length: "; stoul stops at the line's \r.
    const std::size_t length = std::stoul(head.substr(at + 16));
    while (pending.size() < head_end + length) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::string answer = pending.substr(0, head_end + length);
    // Bytes past this answer stay in pending for the next call.
    pending.erase(0, head_end + length);
    return answer;
}

// A client that keeps its connection, as the host's does, must not wait for the server's
// delayed write of each answer (about 40 ms apiece when small writes wait for an acknowledgement)
// nor find the connection closed after a handful of requests.
TEST(StandIn, AnswersPromptlyOnOneReusedConnection) {
    StandIn standin;
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(standin.port());
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Receives give up after 5 s, so a silent server fails the test instead of hanging it.
    const timeval limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The client's own small writes go out at once too, so only the server's way of writing is
    // measured.
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    const std::string request = std::string("GET /api/health HTTP/1.1\r\nHost: localhost\r\n") +
                                "Authorization: Bearer " + kToken + "\r\n\r\n";
    std::vector<double> millis;
    std::string pending;
    // Twenty requests in sequence on one connection, each timed from its send to the end of its
    // answer.
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        const auto answer = read_answer(fd.get(), pending);
        ASSERT_TRUE(answer.has_value()) << "the connection ended after " << i << " answers";
        millis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        ASSERT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
        // No answer may announce that the connection will close.
        EXPECT_EQ(answer->find("Connection: close"), std::string::npos) << i << ": " << *answer;
    }
    // After sorting, element 10 of the 20 is the median, and it must be under 20 ms.
    std::sort(millis.begin(), millis.end());
    // A loaded two-core machine may be slow now and then; a stalled write never takes under
    // 40 ms, so even a generous bound on the median tells the two apart.
    EXPECT_LT(millis[millis.size() / 2], 20.0)
        << "fastest " << millis.front() << " ms, slowest " << millis.back() << " ms";
}

// A burst of the host's commands opens a connection each, all at once. The kernel completes
// handshakes into the listening queue even while the server is busy (here: stopped), but only
// as many as the queue holds; the rest are dropped and tried again by the client a second later.
TEST(StandIn, QueuesABurstOfConnectionsWhileBusy) {
    StandIn standin;
    constexpr int kConnections = 64;
    // A stopped server accepts nothing, so every connection must wait in the kernel's listening
    // queue.
    ASSERT_TRUE(standin.child().send_signal(SIGSTOP).has_value());
    // Declared after standin, Resume is destroyed first, so the server is continued on every way
    // out of the test, a failed assertion included.
    struct Resume {
        platform::Child& child;
        ~Resume() { (void)child.send_signal(SIGCONT); }
    } resume{standin.child()};

    std::vector<platform::UniqueFd> sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(standin.port());
    for (int i = 0; i < kConnections; ++i) {
        // Non-blocking, so connect returns at once, normally still in progress; its outcome is
        // read back below through SO_ERROR.
        platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(fd);
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        sockets.push_back(std::move(fd));
    }
    int connected = 0;
    // One deadline of 500 ms shared by all sockets, below the client's one-second retry, so only
    // connections the queue held can count.
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    for (auto& fd : sockets) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd.get(), POLLOUT, 0};
        // A socket that is not writable within the time left counts as not connected.
        if (::poll(&wait, 1, static_cast<int>(std::max<long>(0, left.count()))) != 1) continue;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        // No pending error once the socket is writable means the handshake completed.
        if (error == 0) ++connected;
    }
    // All 64 must complete, so the listening queue must hold at least 64 connections.
    EXPECT_EQ(connected, kConnections);
}

// The application's pages (and only they) may read the answers, and ask first without a token.
TEST(StandIn, GrantsCrossOriginAccessToTheApplicationsOwnOriginOnly) {
    StandIn standin;
    // The only origin granted. The refused list shows the match is exact: another scheme, a longer
    // host, a port, null, or different letter case all fail.
    const std::string own = "orvanta://localhost";
    // A preflight carries no Authorization header, yet the own origin gets 204, so asking first
    // needs no token.
    const auto preflight = [&](const std::string& origin) {
        return standin.options("/api/health",
                               {{"Origin", origin},
                                {"Access-Control-Request-Method", "GET"},
                                {"Access-Control-Request-Headers", "authorization,content-type"}});
    };

    auto granted = preflight(own);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->status, 204);
    EXPECT_EQ(granted->get_header_value("Access-Control-Allow-Origin"), own);
    EXPECT_EQ(granted->get_header_value("Vary"), "Origin");
    const std::string methods = granted->get_header_value("Access-Control-Allow-Methods");
    EXPECT_NE(methods.find("GET"), std::string::npos) << methods;
    EXPECT_NE(methods.find("POST"), std::string::npos) << methods;
    EXPECT_EQ(granted->get_header_value("Access-Control-Allow-Headers"),
              "Authorization, Content-Type");
    // Lets a browser reuse this grant for 600 seconds.
    EXPECT_EQ(granted->get_header_value("Access-Control-Max-Age"), "600");

    for (const std::string other : {"http://localhost:3000", "orvanta://localhost.evil",
                                    "orvanta://localhost:1", "null", "ORVANTA://LOCALHOST"}) {
        auto refused = preflight(other);
        ASSERT_TRUE(refused) << other;
        EXPECT_EQ(refused->status, 403) << other;
        EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin")) << other;
        EXPECT_FALSE(refused->has_header("Access-Control-Allow-Methods")) << other;
        // With the token, other origins still get 200 but no Access-Control-Allow-Origin, so a
        // browser keeps their pages from reading it; Vary: Origin is still present.
        auto answered = standin.get_from("/api/health", other);
        ASSERT_TRUE(answered) << other;
        EXPECT_EQ(answered->status, 200) << other;
        EXPECT_FALSE(answered->has_header("Access-Control-Allow-Origin")) << other;
        EXPECT_EQ(answered->get_header_value("Vary"), "Origin") << other;
    }

    // Every answer to the own origin can be read: success, refusal and missing route alike; the
    // token is still needed for each.
    struct Case {
        std::string path;
        std::optional<std::string> auth;
        int status;
    };
    // The own origin gets its grant on success, refusal and missing route alike, while the token
    // check still decides the status.
    const Case cases[] = {
        {"/api/health", std::nullopt, 200},
        {"/api/v1/agents", std::nullopt, 200},
        {"/api/health", "", 401},
        {"/api/health", "Bearer wrong", 401},
        {"/api/unknown", std::nullopt, 404},
    };
    for (const auto& c : cases) {
        auto res = standin.get_from(c.path, own, c.auth);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), own) << c.path;
        EXPECT_EQ(res->get_header_value("Vary"), "Origin") << c.path;
    }
    // OPTIONS that is no browser's preflight is an ordinary request and needs the token.
    expect_json_error(standin.options("/api/health", {}), 401, "OPTIONS without an origin");
}

}  // namespace
