/*
 * Chooses the loopback port the sidecar listens on. A valid, non-zero override from the contract's
 * environment variable wins outright. Otherwise 3099 is used if a trial listener can bind it, then
 * the first bindable port from 3100 to 4000. If none can be bound, 3099 is returned anyway.
 * `sidecar_port` resolves this once and keeps it for every later URL.
 */
#include "tolvi_bridge/sidecar/port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/unique_fd.hpp"
#include "tolvi_bridge/contract.hpp"
#include "tolvi_bridge/sidecar/text.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

namespace {

constexpr std::uint16_t kDefaultPort = 3099;
constexpr std::uint16_t kFirstFallback = 3100;
constexpr std::uint16_t kLastFallback = 4000;

// An unsigned 16-bit decimal number with an optional leading "+".
std::optional<std::uint16_t> parse_u16(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Checking the limit inside the loop stops an overly long digit string before it can overflow
    // the 32-bit accumulator; for example, "70000" fails at its last digit.
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> port_override() {
    const char* raw = std::getenv(contract::kPortEnv);
    if (!raw) return std::nullopt;
    const std::string_view value(raw);
    if (!valid_utf8(value)) return std::nullopt;
    auto port = parse_u16(trim_whitespace(value));
    // Port zero is refused, since binding it would let the system pick an arbitrary port.
    if (!port || *port == 0) return std::nullopt;
    return port;
}

// Opens and at once closes a listener the way the sidecar's own server would open it.
bool can_listen(std::uint16_t port) {
    // `SOCK_CLOEXEC` keeps this probe descriptor from being inherited by a child spawned while it
    // is open.
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
    return ::listen(fd.get(), 128) == 0;
}

}  // namespace

std::uint16_t resolve_sidecar_port() {
    if (auto port = port_override()) return *port;
    if (can_listen(kDefaultPort)) return kDefaultPort;
    for (std::uint32_t port = kFirstFallback; port <= kLastFallback; ++port) {
        if (can_listen(static_cast<std::uint16_t>(port))) {
            supervisor_log().info("[runtime] Default port {} busy — picked free port {}", kDefaultPort, port);
            return static_cast<std::uint16_t>(port);
        }
    }
    // Reached only when every port up to 4000 failed the probe; the default is returned even
    // though it was found busy.
    return kDefaultPort;
}

std::uint16_t sidecar_port() {
    // A function-local static: every thread that asks first waits for the one resolution.
    static const std::uint16_t RESOLVED = resolve_sidecar_port();
    // The value is fixed for the life of the process, so later changes to the environment variable
    // have no effect.
    return RESOLVED;
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
