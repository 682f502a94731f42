#pragma once

#include <cstdint>
#include <string>

namespace platform::random {

// Characters drawn uniformly from the 62 ASCII letters and digits with the operating system's
// random source.
std::string alphanumeric(std::size_t length);

// A number from the operating system's random source.
std::uint64_t u64();

}  // namespace platform::random
