#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"

namespace framework::asset_csp {

// Tokens a page writes where a script or style element needs this answer's nonce, for example
// <script nonce="__ORVANTA_SCRIPT_NONCE__">.
inline constexpr std::string_view kScriptNoncePlaceholder = "__ORVANTA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__ORVANTA_STYLE_NONCE__";

// Applies `policy` to one HTML answer: replaces every nonce placeholder in `body` by a fresh
// nonce and returns the policy text with the nonces and `hashes` added, for the header
// "Content-Security-Policy".
std::string apply(std::string_view policy, const std::vector<CspHash>& hashes,
                  std::vector<std::uint8_t>& body);

}  // namespace framework::asset_csp
