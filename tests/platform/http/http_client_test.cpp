/*
 * Tests platform::http::Client against a loopback httplib server. Its routes echo a header and the
 * body, return a 404, answer late, stall in mid-body and report the caller's port. The cases cover
 * headers and bodies on GET and POST, error statuses returned as answers, a refused connection,
 * the total timeout, a client that stops after the head, loopback bypassing proxy variables,
 * connection reuse across copies, and concurrent requests.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace std::chrono_literals;

// A loopback server with the routes below, stopped with the test.
class TestServer : public orvanta_test::LoopbackServer<> {
  public:
    TestServer() {
        // All routes are registered before start().
        auto& routes = server();
        routes.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            // The Authorization header is echoed back, so the test can see it was sent.
            res.set_content("hello " + req.get_header_value("Authorization"), "text/plain");
        });
        routes.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // The reply is Content-Type, a bar, then the body, so a POST with no header and no
            // body gets back just "|".
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("{\"error\":\"nope\"}", "application/json");
        });
        routes.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // The handler sleeps 2 seconds, well past the 300 ms client timeout below.
            std::this_thread::sleep_for(2s);
            res.set_content("late", "text/plain");
        });
        routes.Get("/stalled-body", [](const httplib::Request&, httplib::Response& res) {
            // One byte is written, then the body stalls for 3 seconds. The status line and headers
            // are already sent by then.
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                sink.write("x", 1);
                std::this_thread::sleep_for(3s);
                sink.done();
                return true;
            });
        });
        routes.Get("/conn", [](const httplib::Request& req, httplib::Response& res) {
            // The caller's port identifies the TCP connection, so two answers with the same port
            // came over one connection.
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        start();
    }
};

TEST(HttpClient, GetAndPostCarryHeadersAndBody) {
    TestServer server;
    auto client = platform::http::Client::create();
    ASSERT_TRUE(client.has_value());
    auto got = client->get(server.url("/hello"), {{"Authorization", "Bearer abc"}});
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "hello Bearer abc");

    auto posted = client->post(server.url("/echo"), {{"Content-Type", "application/json"}},
                               std::string("{\"a\":1}"));
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->body, "application/json|{\"a\":1}");

    auto empty = client->post(server.url("/echo"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->body, "|");
}

TEST(HttpClient, ErrorStatusIsAnAnswerWithItsReason) {
    TestServer server;
    auto client = platform::http::Client::create();
    auto got = client->get(server.url("/missing"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 404);
    EXPECT_EQ(got->status_text(), "404 Not Found");
    EXPECT_EQ(got->body, "{\"error\":\"nope\"}");
}

TEST(HttpClient, NothingListeningIsASendError) {
    // Bind and release a port so that nothing listens on it.
    int port = 0;
    {
        // Port 0 lets the kernel choose a free port, and getsockname reads which one it chose. The
        // socket never listens, and it is closed before the request.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    auto client = platform::http::Client::create();
    auto got = client->get("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_FALSE(got.has_value());
    // A connection that cannot be made is a Send error with a non-empty message, not an answer.
    EXPECT_EQ(got.error().kind, platform::http::Error::Kind::Send);
    EXPECT_FALSE(got.error().message.empty());
}

TEST(HttpClient, TotalTimeoutBoundsASlowAnswer) {
    TestServer server;
    auto client = platform::http::Client::create({.timeout = 300ms});
    const auto start = std::chrono::steady_clock::now();
    auto got = client->get(server.url("/slow"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.has_value());
    // 1900 ms is below the server's 2-second sleep, so the request must end before the server
    // could answer.
    EXPECT_LT(took, 1900ms);
}

TEST(HttpClient, ClientThatReadsNoBodyIsDoneWithTheHead) {
    TestServer server;
    // The 1000 ms timeout is shorter than the 3-second stall, so success shows the client returned
    // after the head without waiting for the body.
    auto client = platform::http::Client::create({.timeout = 1000ms, .read_body = false});
    // The head of /slow comes only with its body, so use a chunked answer whose body stalls.
    auto got = client->get(server.url("/stalled-body"));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_TRUE(got->body.empty());
}

TEST(HttpClient, LoopbackNeverGoesThroughAProxyFromTheEnvironment) {
    TestServer server;
    // A proxy that does not exist: a request sent through it would fail.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    // The user's own exceptions name other hosts; loopback stays direct regardless.
    setenv("NO_PROXY", "updates.example.com", 1);
    auto client = platform::http::Client::create();
    const std::string port = server.url("").substr(17);
    // The host names are tried in different case forms and as a literal address.
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1"}) {
        auto got = client->get("http://" + std::string(host) + ":" + port + "/hello");
        ASSERT_TRUE(got.has_value()) << host << ": " << got.error().message;
        EXPECT_EQ(got->status, 200) << host;
    }
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("ALL_PROXY");
    unsetenv("NO_PROXY");
}

TEST(HttpClient, SequentialRequestsReuseTheConnection) {
    TestServer server;
    auto client = platform::http::Client::create();
    auto first = client->get(server.url("/conn"));
    auto copy = *client;  // copies share the pool
    auto second = copy.get(server.url("/conn"));
    ASSERT_TRUE(first && second);
    // The same remote port means the copy sent its request over the connection the first request
    // opened.
    EXPECT_EQ(first->body, second->body) << "the second request opened a new connection";
}

TEST(HttpClient, ConcurrentRequestsEachGetTheirOwnAnswer) {
    TestServer server;
    auto client = platform::http::Client::create();
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Each thread posts its own index and counts only a reply that echoes that index, so a
            // crossed answer lowers the count.
            auto posted = client->post(server.url("/echo"), {}, std::to_string(i));
            if (posted && posted->body == "|" + std::to_string(i))
                ++ok;
        });
    }
    for (auto& t : threads) t.join();
    // All eight threads must have received their own answer.
    EXPECT_EQ(ok, 8);
}

}  // namespace
