#pragma once

#include <memory>
#include <vector>

#include "framework/plugin.hpp"

namespace framework {

// The framework's own command groups (event, …), initialised before the application's plugins.
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

}  // namespace framework
