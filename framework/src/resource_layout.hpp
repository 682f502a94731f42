#pragma once

#include <optional>
#include <string_view>

namespace framework::detail {

// The path from the program's folder to the folder that holds the application's resource
// folder (named after the package); none: the resources are in the program's own folder.
// Defined by the layout library the program is linked with.
std::optional<std::string_view> resources_from_program();

}  // namespace framework::detail
