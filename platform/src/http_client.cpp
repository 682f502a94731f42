/*
 * Sends HTTP requests through libcurl easy handles drawn from a pool that all copies of a Client
 * share. send borrows a handle, builds the header list, sets options from the request and the
 * client's options, runs the transfer and hands the handle back after resetting it. During the
 * transfer, on_header and on_body get the Transfer through libcurl's user pointer: on_header
 * rebuilds the headers and reason phrase for each response head, and on_body passes chunks to the
 * caller's callback or appends them to the body. A failure is reported as Body or Send depending
 * on whether a complete head with a status arrived.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <strings.h>

#include <charconv>
#include <exception>
#include <mutex>
#include <vector>

namespace platform::http {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static runs curl_global_init once, on the first call, with C++'s thread-safe
// static initialisation; create calls it before making any handle.
void ensure_curl() { static CurlGlobal global; }

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What one transfer collects while it runs.
struct Transfer {
    Response response;
    // Set by the blank line that ends a head and cleared by the next status line; together with a
    // nonzero status it makes a failure Kind::Body.
    bool head_complete = false;
    bool read_body = true;
    // Marks the abort that on_header makes on purpose, so send treats libcurl's resulting error as
    // a success.
    bool stopped_after_head = false;
    CURL* easy = nullptr;
    // Points into the Request, which send holds by reference for the whole transfer.
    const std::function<void(const BodyChunk&)>* on_body = nullptr;
    std::optional<std::uint64_t> content_length;  // of the latest response head
};

// CR and LF are stripped only at the back, because libcurl hands over header lines with their line
// ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The Content-Length header as sent, even beside a chunked encoding: it is what the server
// announced, whatever the body turns out to be.
std::optional<std::uint64_t> content_length(const Headers& headers) {
    // The first Content-Length that parses completely wins: "12abc" stops from_chars before its
    // end and is skipped, and so is "-5", which an unsigned parse refuses.
    for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), "Content-Length") != 0) continue;
        std::uint64_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc{} && end == value.data() + value.size()) return length;
    }
    return std::nullopt;
}

// libcurl calls this once per head line, the status line and the empty closing line included;
// returning anything but n aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response head (after a redirect or a 100 Continue) starts afresh.
        transfer->response.headers.clear();
        transfer->head_complete = false;
        // "HTTP/1.1 404 Not Found\r\n" leaves "404 Not Found\r\n" after the first space and the
        // reason "Not Found" after the second; "HTTP/2 200\r\n" has no second space, so the reason
        // is empty.
        const auto first_space = line.find(' ');
        if (first_space != std::string_view::npos) {
            const auto rest = line.substr(first_space + 1);
            const auto second_space = rest.find(' ');
            transfer->response.reason =
                second_space == std::string_view::npos ? "" : std::string(trim(rest.substr(second_space + 1)));
        }
    } else if (trim(line).empty()) {
        transfer->head_complete = true;
        transfer->content_length = content_length(transfer->response.headers);
        // A client that does not read bodies is done once a final head has arrived; a body
        // that never comes must not keep it waiting.
        long status = 0;
        // A 1xx head such as 100 Continue is followed by another head, so stopping waits for a
        // status of 200 or more.
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        if (!transfer->read_body && status >= 200) {
            transfer->stopped_after_head = true;
            // Returning 0 makes libcurl fail the transfer with a write error; stopped_after_head
            // lets send return the response instead.
            return 0;
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Name and value are trimmed; a line without a colon is dropped.
        transfer->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                                std::string(trim(line.substr(colon + 1))));
    }
    return n;
}

// With a callback the body is never kept, even when read_body is set; without one it is kept only
// when read_body is set.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (transfer->on_body) {
        long status = 0;
        // The status is read for each chunk, so each chunk carries the status of the response it
        // belongs to.
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        try {
            (*transfer->on_body)(
                BodyChunk{status, transfer->content_length, std::string_view(data, n)});
        } catch (const std::exception&) {
            return 0;  // libcurl is C: ending the transfer is the only way to report it
        }
        return n;
    }
    if (transfer->read_body) transfer->response.body.append(data, n);
    return n;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Whether the request goes to this machine's loopback interface: "localhost", 127.0.0.0/8 or
// ::1, as libcurl's own URL parser reads the host.
bool is_loopback(const std::string& url) {
    // A URL that libcurl cannot parse, or one without a host, counts as not loopback and keeps the
    // proxy settings.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return false;
    std::string name(host);
    curl_free(host);
    // IPv6 hosts come back in brackets: "[::1]" becomes "::1" and passes IN6_IS_ADDR_LOOPBACK.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
        in6_addr v6{};
        return ::inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // Other names are compared without case, so "LOCALHOST" counts but "app.localhost" does not.
    return strcasecmp(name.c_str(), "localhost") == 0;
}

}  // namespace

// Idle easy handles; each keeps its own connection cache, so handing them back lets the next
// request reuse a connection. libcurl does not share one cache between concurrent threads.
struct Client::Pool {
    ClientOptions options;
    std::mutex mutex;
    std::vector<Easy> idle;

    // The lock covers only the list; a new handle is made outside it, and a null result from
    // curl_easy_init reaches send, which reports it.
    Easy acquire() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                Easy easy = std::move(idle.back());
                idle.pop_back();
                return easy;
            }
        }
        return Easy(curl_easy_init());
    }

    void release(Easy easy) {
        // The reset clears the last request's options, such as the URL and callbacks, while the
        // handle keeps its open connections for the next request.
        curl_easy_reset(easy.get());
        std::lock_guard lock(mutex);
        // At most 16 idle handles are kept; any further handle is freed when easy goes out of
        // scope here.
        if (idle.size() < 16) idle.push_back(std::move(easy));
    }
};

// 404 with the reason "Not Found" gives "404 Not Found"; an HTTP/2 head with no reason gives just
// "404".
std::string Response::status_text() const {
    return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

std::expected<Client, std::string> Client::create(ClientOptions options) {
    ensure_curl();
    // The probe shows that libcurl can make handles and becomes the pool's first idle one.
    Easy probe(curl_easy_init());
    if (!probe) return std::unexpected("failed to initialise the HTTP client");
    auto pool = std::make_shared<Pool>();
    pool->options = options;
    pool->idle.push_back(std::move(probe));
    return Client(std::move(pool));
}

const ClientOptions& Client::options() const { return pool_->options; }

std::expected<Response, Error> Client::send(const Request& request) const {
    Easy easy = pool_->acquire();
    if (!easy)
        return std::unexpected(Error{Error::Kind::Send, "failed to initialise the HTTP client"});
    CURL* h = easy.get();
    const ClientOptions& options = pool_->options;

    // The callbacks receive the address of this local, so it has to outlive curl_easy_perform,
    // which it does.
    Transfer transfer;
    transfer.read_body = options.read_body;
    transfer.easy = h;
    if (request.on_body) transfer.on_body = &request.on_body;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    Slist headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // The returned head is usually the same pointer as before, so release comes first; reset
        // to the same pointer would otherwise free the list. On null the old list stays owned and
        // that header is skipped.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    }
    const auto append = [&](const char* line) {
        if (curl_slist* grown = curl_slist_append(headers.get(), line)) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies, and a form content
    // type to any POST; the caller names the content type of what it sends.
    if (request.body) append("Expect:");
    // A header named Content-Type in any case counts; without one, the empty "Content-Type:"
    // removes libcurl's own.
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        has_content_type = has_content_type || strcasecmp(name.c_str(), "Content-Type") == 0;
    }
    if (!has_content_type) append("Content-Type:");

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Stops libcurl from using signals for its time-outs, which matters when handles run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // The token travels to loopback addresses: never through a proxy from the environment.
    // Other requests follow the user's proxy settings, NO_PROXY included.
    if (is_loopback(request.url)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // The list is freed only when send returns, after release has reset the handle that points to
    // it.
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // The request's own time-out wins: 5 s on the request and 30 s on the client give 5000 ms, and
    // neither set means no limit.
    if (const auto timeout = request.timeout ? request.timeout : options.timeout) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
    }
    if (options.connect_timeout) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout->count()));
    }
    if (options.low_speed_limit) {
        // With 1 byte per second and a 60 s period, a transfer that stays under one byte per
        // second for a whole minute fails.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit->bytes_per_second);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.low_speed_limit->period.count()));
    }
    if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
    if (options.follow_https_redirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        // Only https targets are followed, up to 10 hops; with the option off, a 3xx comes back as
        // the response.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    }

    // GET and POST use libcurl's own switches; any other method name is sent as it stands, and a
    // body is still attached below.
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // libcurl only points at the body, which the request keeps alive through perform; the
        // explicit size lets the body contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        // A POST without a body sends an empty one, rather than leaving libcurl to read a body
        // through its default read callback.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    // This is the code of the last response received, or 0 when none arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;

    std::expected<Response, Error> result;
    if (code != CURLE_OK && !transfer.stopped_after_head) {
        std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        message = fmt::format("error sending request for url ({}): {}", request.url, message);
        const auto kind =
            (transfer.head_complete && status != 0) ? Error::Kind::Body : Error::Kind::Send;
        result = std::unexpected(Error{kind, std::move(message)});
    } else {
        result = std::move(transfer.response);
    }
    // error_buffer lives on this call's stack, so the handle must stop pointing at it before it
    // goes back to the pool.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    pool_->release(std::move(easy));
    return result;
}

std::expected<Response, Error> Client::get(std::string url, Headers headers) const {
    // A plain GET with no body, using the client's own time-out.
    return send(Request{.method = "GET",
                        .url = std::move(url),
                        .headers = std::move(headers),
                        .body = std::nullopt,
                        .timeout = std::nullopt});
}

std::expected<Response, Error> Client::post(std::string url, Headers headers,
                                            std::optional<std::string> body) const {
    // A missing body still becomes an empty POST body in send.
    return send(Request{.method = "POST",
                        .url = std::move(url),
                        .headers = std::move(headers),
                        .body = std::move(body),
                        .timeout = std::nullopt});
}

}  // namespace platform::http
