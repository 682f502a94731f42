#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;  // sent as is; the caller names its content type
    // Overrides the client's total time-out for this request.
    std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
    long status = 0;
    std::string reason;  // the status line's reason phrase, for example "Not Found"
    Headers headers;
    std::string body;  // empty when the client was made with read_body = false

    // "404 Not Found"
    std::string status_text() const;
};

struct HttpError {
    enum class Kind {
        Send,  // nothing sent, or no valid response head arrived
        Body,  // the head arrived but the body could not be read to its end
    };
    Kind kind;
    std::string message;  // libcurl's description
};

struct HttpClientOptions {
    // Total time for one request, connection included; none means no limit.
    std::optional<std::chrono::milliseconds> timeout;
    bool read_body = true;
    // Only HTTPS is followed on redirects when set (the updater's rule); off means no redirects.
    bool follow_https_redirects = false;
};

// A libcurl client. Copies share one pool of easy handles, so connections are reused; safe to
// use from several threads at once (each request in flight takes its own handle). Loopback
// addresses never go through a proxy from the environment.
class HttpClient {
public:
    static std::expected<HttpClient, std::string> create(HttpClientOptions options = {});

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
    std::expected<HttpResponse, HttpError> get(std::string url, Headers headers = {}) const;
    std::expected<HttpResponse, HttpError> post(std::string url, Headers headers = {},
                                                std::optional<std::string> body = std::nullopt) const;

    const HttpClientOptions& options() const;

    struct Pool;

private:
    explicit HttpClient(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<Pool> pool_;
};

}  // namespace platform
