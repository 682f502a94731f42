#pragma once

#include <string_view>

#include <httplib.h>

namespace tolvi_sidecar {

// The one origin whose pages may read this server's answers: the application's own.
std::string_view allowed_origin();

// A browser's preflight: OPTIONS with an Origin and the method it asks for. It never carries the
// page's Authorization header, so it is answered before the token is looked at.
bool is_preflight(const httplib::Request& req);

// Marks the answer as depending on the Origin and, for the application's own origin, grants
// the page read access. Other origins get no grant.
void add_cors_headers(const httplib::Request& req, httplib::Response& res);

// Answers a preflight: 204 with the methods, headers and cache time for the application's own
// origin, 403 without any grant for every other origin.
void answer_preflight(const httplib::Request& req, httplib::Response& res);

}  // namespace tolvi_sidecar
