#pragma once

#include <string>
#include <string_view>

namespace tolvi_desktop_lib::capabilities::commands {

// The system's description of an error number, for example
// "No such file or directory (os error 2)".
std::string os_error(int error);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tolvi_desktop_lib::capabilities::commands
