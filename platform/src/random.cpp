#include "platform/random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <string_view>

namespace platform::random {
namespace {

void ensure_initialised() {
    // sodium_init is idempotent and thread-safe; a failure means no random source at all.
    static const bool ok = sodium_init() >= 0;
    if (!ok) std::abort();
}

}  // namespace

std::string alphanumeric(std::size_t length) {
    ensure_initialised();
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // randombytes_uniform has no modulo bias.
        out.push_back(kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))]);
    }
    return out;
}

std::uint64_t u64() {
    ensure_initialised();
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    return value;
}

}  // namespace platform::random
