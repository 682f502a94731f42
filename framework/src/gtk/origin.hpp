#pragma once

#include <string>
#include <string_view>

#include "framework/origin.hpp"

namespace framework::gtk {

using framework::kAssetScheme;
using framework::kLocalOrigin;

// True when the address belongs to the application's own origin: scheme, host and (absent)
// port all match, however the rest of the address reads.
bool is_local_uri(std::string_view uri);

// True for the addresses a web view of the application may go to, top frame or sub-frame (the
// web engine does not tell them apart): the own origin, and the empty and inline documents that
// take the origin of whoever opened them.
bool navigation_allowed(std::string_view uri);

// The address of a configured page ("index.html", "/settings") under the own origin.
std::string page_uri(std::string_view url);

}  // namespace framework::gtk
