// Placeholder until the capability commands land.
#include "capabilities/commands.hpp"

namespace tolvi_desktop_lib::capabilities::commands {
// Each expansion defines a function with the bridge's signature that ignores its arguments and
// always fails with the text "not built yet".
#define ORVANTA_STUB(name) \
    framework::InvokeResult name(const framework::AppHandle&, const framework::Invoke&) { return std::unexpected("not built yet"); }
ORVANTA_STUB(execute_command_command)
ORVANTA_STUB(list_directory_command)
ORVANTA_STUB(read_file_command)
ORVANTA_STUB(write_file_command)
}  // namespace tolvi_desktop_lib::capabilities::commands
