#include "cors.hpp"

#include "framework/origin.hpp"

namespace tolvi_sidecar {

namespace {

bool from_allowed_origin(const httplib::Request& req) {
    // Compared whole: "orvanta://localhost.evil" or a port added to it is another origin.
    return req.has_header("Origin") && req.get_header_value("Origin") == allowed_origin();
}

}  // namespace

std::string_view allowed_origin() { return framework::kLocalOrigin; }

bool is_preflight(const httplib::Request& req) {
    return req.method == "OPTIONS" && req.has_header("Origin") &&
           req.has_header("Access-Control-Request-Method");
}

void add_cors_headers(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Vary", "Origin");
    if (from_allowed_origin(req)) {
        res.set_header("Access-Control-Allow-Origin", std::string(allowed_origin()));
    }
}

void answer_preflight(const httplib::Request& req, httplib::Response& res) {
    if (!from_allowed_origin(req)) {
        res.status = 403;
        res.set_content(R"({"error":"origin not allowed"})", "application/json");
        return;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    // Browsers cache the grant for at most this long (WebKit caps it at ten minutes), so a page
    // polling the sidecar asks once and not before every request.
    res.set_header("Access-Control-Max-Age", "600");
}

}  // namespace tolvi_sidecar
