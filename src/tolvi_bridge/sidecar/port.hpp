#pragma once

#include <cstdint>

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

// The sidecar's port, resolved by the first call in the process (`RESOLVED`) and fixed after.
std::uint16_t sidecar_port();

// `TOLVI_SIDECAR_PORT` when it reads as a non-zero port, else 3099 when it can be opened on
// 127.0.0.1, else the first free port from 3100 to 4000, else 3099.
std::uint16_t resolve_sidecar_port();

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
