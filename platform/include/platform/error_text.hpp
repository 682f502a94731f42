#pragma once

#include <string>

namespace platform {

// The system's text for an errno value: "No such file or directory".
std::string system_text(int error);

// The same with the number, as the host reports operating-system errors:
// "No such file or directory (os error 2)".
std::string os_error(int error);

}  // namespace platform
