#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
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

// Reads text from outside (a page, a peer) in one pass, by its length: exactly one JSON value
// that nests no deeper than the limit, or the reason it is not ("not valid JSON", "nested deeper
// than 128 levels", "a string holds a lone UTF-16 surrogate"). A NUL byte or text after the
// value is not valid JSON. Never throws.
std::expected<Json, std::string> read_untrusted_json(std::string_view text,
                                                     std::size_t max_depth = kMaxJsonDepth);

// The same without the reason.
std::optional<Json> parse_untrusted_json(std::string_view text,
                                         std::size_t max_depth = kMaxJsonDepth);

}  // namespace framework
