#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace framework {

// Generic JSON value: objects keep their keys in ascending byte order.
using Json = nlohmann::json;
// Records written in their declared field order.
using OrderedJson = nlohmann::ordered_json;

// Deeper input is refused: building, copying and writing JSON values recurses, so a hostile
// nesting depth would exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses text from outside (a page, a peer); none when it is not one JSON value or nests deeper
// than the limit. Never throws.
std::optional<Json> parse_untrusted_json(std::string_view text,
                                         std::size_t max_depth = kMaxJsonDepth);

}  // namespace framework
