#pragma once

#include <nlohmann/json.hpp>

namespace framework {

// Generic JSON value: objects keep their keys in ascending byte order.
using Json = nlohmann::json;
// Records written in their declared field order.
using OrderedJson = nlohmann::ordered_json;

}  // namespace framework
