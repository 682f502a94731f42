#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framework/invoke.hpp"

namespace framework {

// A required argument that holds bytes as a list of numbers from 0 to 255, at most `limit` of
// them.
std::expected<std::vector<std::uint8_t>, std::string> bytes_arg(const Invoke& invoke,
                                                                std::string_view key,
                                                                std::size_t limit);

// Bytes as the list of numbers a page reads them from.
OrderedJson bytes_json(const std::vector<std::uint8_t>& bytes);

}  // namespace framework
