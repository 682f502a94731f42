// The parser of the messages pages post to the host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = framework::parse_untrusted_json(text);
    if (!value) return 0;
    // A raw NUL byte belongs nowhere in JSON text, not even after the value.
    if (text.find('\0') != std::string_view::npos) std::abort();
    // What was accepted is a JSON value within the depth bound: written out and read back it
    // stays the same.
    const auto again = framework::parse_untrusted_json(value->dump());
    if (!again || *again != *value) std::abort();
    return 0;
}
