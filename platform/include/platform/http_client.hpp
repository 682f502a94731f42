#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One piece of a response body as it arrives.
struct BodyChunk {
    long status = 0;  // of the response the bytes belong to
    // The response's Content-Length header as the server sent it; none without one.
    std::optional<std::uint64_t> content_length;
    std::string_view data;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;  // sent as is; the caller names its content type
    // Overrides the client's total time-out for this request.
    std::optional<std::chrono::milliseconds> timeout;
    // When set, the body is handed over here as it arrives instead of being kept in
    // Response::body, so a large download is not held twice. Must not throw; an exception
    // ends the transfer with an error.
    std::function<void(const BodyChunk&)> on_body{};
};

struct Response {
    long status = 0;
    std::string reason;  // the status line's reason phrase, for example "Not Found"
    Headers headers;
    std::string body;  // empty when the client was made with read_body = false

    // "404 Not Found"
    std::string status_text() const;
};

struct Error {
    enum class Kind {
        Send,  // nothing sent, or no valid response head arrived
        Body,  // the head arrived but the body could not be read to its end
    };
    Kind kind;
    std::string message;  // libcurl's description
};

struct ClientOptions {
    // Total time for one request, connection included; none means no limit.
    std::optional<std::chrono::milliseconds> timeout;
    bool read_body = true;
    // Only HTTPS is followed on redirects when set (the updater's rule); off means no redirects.
    bool follow_https_redirects = false;
    // Time to connect, TLS handshake included; none means no limit of its own.
    std::optional<std::chrono::milliseconds> connect_timeout{};
    // A transfer slower than `bytes_per_second` for a whole `period` is given up: this bounds a
    // server that stops sending without limiting how long a healthy large download may take.
    struct LowSpeedLimit {
        long bytes_per_second = 1;
        std::chrono::seconds period{60};
    };
    std::optional<LowSpeedLimit> low_speed_limit{};
    // A PEM bundle of the certificate authorities to trust instead of the system's.
    std::optional<std::string> ca_file{};
};

// A libcurl client. Copies share one pool of easy handles, so connections are reused; safe to
// use from several threads at once (each request in flight takes its own handle). Loopback
// addresses never go through a proxy from the environment; every other address follows the
// environment's proxy settings (http_proxy, https_proxy, NO_PROXY, …).
class Client {
  public:
    static std::expected<Client, std::string> create(ClientOptions options = {});

    std::expected<Response, Error> send(const Request& request) const;
    std::expected<Response, Error> get(std::string url, Headers headers = {}) const;
    std::expected<Response, Error> post(std::string url, Headers headers = {},
                                        std::optional<std::string> body = std::nullopt) const;

    const ClientOptions& options() const;

    struct Pool;

private:
  explicit Client(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

}  // namespace platform::http
