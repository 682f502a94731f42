/*
 * Wires the HTTP routes onto the server. A pre-routing handler runs first: it adds the CORS
 * headers, answers preflights and refuses any request whose bearer token does not match, so only
 * authorised requests reach the route handlers. Each handler turns a Store call into a JSON answer
 * through reply, and request bodies are parsed or drained here before the Store is touched. An
 * error handler and an exception handler give every other failure a JSON body. A logger writes one
 * line per request through log_line. install_routes captures the store by reference, so the store
 * must outlive the server.
 */
#include "routes.hpp"

#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <variant>

#include "auth.hpp"
#include "cors.hpp"

namespace tolvi_sidecar {

namespace {

constexpr const char* kJson = "application/json";
// Used when the events route gets no limit parameter; the store then answers with at most the
// newest 50 events.
constexpr std::size_t kDefaultEventLimit = 50;

// Every answer goes out as serialized JSON. Status and body are set together, so a handler can
// return right after reply and still leave a complete answer.
void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), kJson);
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply(res, status, Json{{"error", message}});
}

// Only one to nine decimal digits are accepted, so the value stays below 1e9 and the multiply
// cannot overflow. Example: "120" gives 1*100+2*10+0 = 120. "0" gives 0, which yields an empty
// list. "", "-1" and "1e3" give nullopt, and the route answers 400.
std::optional<std::size_t> parse_limit(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// Requests that carry no body may come without a Content-Length, which the server's own body
// reading refuses; these routes read (and drop) a body only when one is announced, so the next
// request on the connection starts where it should.
void discard_body(const httplib::Request& req, const httplib::ContentReader& content) {
    // The reader's callback returns true for each chunk, so the whole announced body is consumed
    // and thrown away.
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
        content([](const char*, std::size_t) { return true; });
    }
}

// The body of a workflow start, or the reason it is refused.
std::variant<WorkflowRequest, std::string> parse_workflow_request(const std::string& body) {
    // The third argument makes parsing not throw: bad JSON comes back as a discarded value, which
    // the next line turns into a 400 reason.
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return std::string("invalid JSON body");
    if (!json.is_object()) return std::string("the body must be a JSON object");
    WorkflowRequest request;
    // The three text fields are checked in the order title, successCriteria, horizon. The first
    // one that is missing or not a string is named in the refusal. Keys the request does not know
    // are ignored.
    for (const auto& [key, target] : {std::pair<const char*, std::string*>{"title", &request.title},
                                      {"successCriteria", &request.success_criteria},
                                      {"horizon", &request.horizon}}) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            return std::string("'") + key + "' must be a string";
        }
        *target = it->get<std::string>();
    }
    // is_number_unsigned holds only for non-negative integers, so -1, 1.5 and "3" are refused. A
    // value above 4294967295 is refused as well, instead of being cut short by the cast below.
    const auto priority = json.find("priority");
    if (priority == json.end() || !priority->is_number_unsigned() ||
        priority->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return std::string("'priority' must be an unsigned 32-bit integer");
    }
    request.priority = static_cast<std::uint32_t>(priority->get<std::uint64_t>());
    return request;
}

}  // namespace

// The function-local static mutex is shared by every caller, so lines from the request logger on
// worker threads and from main never interleave.
void log_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output is the host's log file, so nothing may wait in a buffer.
    std::fflush(stdout);
}

void install_routes(httplib::Server& server, Store& store, std::string token,
                    std::function<void()> on_shutdown) {
    // Returning Unhandled lets the request go on to routing, while Handled sends res as it stands.
    // The order is needed: CORS headers first, then the preflight, which carries no token, and
    // only then the token check.
    server.set_pre_routing_handler(
        [token = std::move(token)](const httplib::Request& req, httplib::Response& res) {
            // Set before anything answers, so that every answer to the application's pages, a
            // refusal or a missing route as well, is one the page can read.
            add_cors_headers(req, res);
            if (is_preflight(req)) {
                answer_preflight(req, res);
                return httplib::Server::HandlerResponse::Handled;
            }
            // A missing Authorization header reads as an empty string, which can never equal
            // "Bearer " followed by the token, so it falls through to the 401.
            if (bearer_matches(req.get_header_value("Authorization"), token)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            reply_error(res, 401, "unauthorized");
            return httplib::Server::HandlerResponse::Handled;
        });

    // The answer is fixed, because reaching this handler already means the token matched and the
    // process is serving.
    server.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        reply(res, 200,
              Json{{"status", "ok"},
                   {"services",
                    {{"agents", "ok"}, {"memories", "ok"}, {"goals", "ok"}, {"workflows", "ok"}}}});
    });

    // The callback is moved into this handler, so this route alone owns it. The body is drained
    // before the reply, as on the other bodyless POST.
    server.Post("/api/shutdown", [on_shutdown = std::move(on_shutdown)](
                                     const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& content) {
        discard_body(req, content);
        reply(res, 200, Json{{"status", "shutting down"}});
        // The server stops accepting but still writes this answer before it ends.
        on_shutdown();
    });

    server.Get("/api/v1/agents", [&store](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, store.agents());
    });
    server.Get("/api/v1/memories", [&store](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, store.memories());
    });
    server.Get("/api/v1/goals", [&store](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, store.goals());
    });
    server.Get("/api/v1/internal/events",
               [&store](const httplib::Request& req, httplib::Response& res) {
                   // An absent limit means the default of 50, while a limit that is present but
                   // malformed is refused rather than defaulted. Example: ?limit=5 with eight
                   // stored events returns the last five, oldest first.
                   std::size_t limit = kDefaultEventLimit;
                   if (req.has_param("limit")) {
                       const auto parsed = parse_limit(req.get_param_value("limit"));
                       if (!parsed) return reply_error(res, 400, "'limit' must be a number");
                       limit = *parsed;
                   }
                   reply(res, 200, store.events(limit));
               });

    server.Get("/api/v1/workflows", [&store](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, store.workflows());
    });
    // This route uses the body the server has already read. An empty body fails JSON parsing and
    // is answered with 400.
    server.Post("/api/v1/workflows", [&store](const httplib::Request& req, httplib::Response& res) {
        auto parsed = parse_workflow_request(req.body);
        if (auto* error = std::get_if<std::string>(&parsed)) return reply_error(res, 400, *error);
        reply(res, 201, store.start_workflow(std::get<WorkflowRequest>(parsed)));
    });
    // The capture takes one path segment without a slash, so a GET to
    // /api/v1/workflows/wf-1/cancel does not match here. matches[1] is the id, for example "wf-3".
    server.Get(R"(/api/v1/workflows/([^/]+))",
               [&store](const httplib::Request& req, httplib::Response& res) {
                   if (auto found = store.workflow(req.matches[1])) return reply(res, 200, *found);
                   reply_error(res, 404, "workflow not found");
               });
    // An existing id is answered 200 with its record even when the workflow was already cancelled
    // or complete. Only an unknown id gives 404.
    server.Post(R"(/api/v1/workflows/([^/]+)/cancel)",
                [&store](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& content) {
                    discard_body(req, content);
                    if (auto found = store.cancel_workflow(req.matches[1])) {
                        return reply(res, 200, *found);
                    }
                    reply_error(res, 404, "workflow not found");
                });

    // Every other failure (no such route, a request that cannot be read) still answers JSON.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // A body that is already set came from a handler, such as the 400 or 404 answers
            // above, and is kept. Only bare library errors are filled in here. Example: an unknown
            // path arrives with status 404 and an empty body and leaves as {"error":"not found"}.
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            const char* message = res.status == 404   ? "not found"
                                  : res.status == 413 ? "request too large"
                                  : res.status >= 500 ? "internal error"
                                                      : "bad request";
            reply_error(res, res.status, message);
            return httplib::Server::HandlerResponse::Handled;
        }));
    // Any exception a handler throws becomes a 500 with the same JSON shape. The exception itself
    // is dropped and not logged.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            reply_error(res, 500, "internal error");
        });

    // This runs after each answer, so the logged status is the final one, including 401s and the
    // error handler's answers.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        log_line("[tolvi-sidecar] " + req.method + " " + req.path + " " +
                 std::to_string(res.status));
    });
}

}  // namespace tolvi_sidecar
