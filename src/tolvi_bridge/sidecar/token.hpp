#pragma once

#include <string>

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

// The access token shared with the sidecar, made or loaded once per process (`SIDECAR_TOKEN`)
// and persisted in config/"sidecar-token" (owner read/write only). Never fails.
std::string sidecar_token();

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
