#pragma once

#include <string_view>

// The framework's page scripts, compiled in from framework/js.
namespace framework::js {
extern const std::string_view bridge;
}
