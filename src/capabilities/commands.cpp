/*
 * Adapts the bridge's invoke calls to the file and process commands. Each function reads its named
 * arguments from the call, passes them to the same-named overload from execute.hpp or files.hpp,
 * and turns the result into JSON. The first failure, whether a missing or ill-typed argument or
 * the command's own error, is returned as the error text and ends the call.
 */
#include "capabilities/commands.hpp"

#include "capabilities/execute.hpp"
#include "capabilities/files.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

using framework::AppHandle;
using framework::Invoke;
using framework::InvokeResult;
using framework::OrderedJson;

// The AppHandle is not used. The call below resolves to the execute.hpp overload because its
// argument types differ, and it runs with the default limits.
InvokeResult execute_command(const AppHandle&, const Invoke& invoke) {
    auto command = framework::arg<std::string>(invoke, "command");
    if (!command) return std::unexpected(command.error());
    auto args = framework::arg<std::vector<std::string>>(invoke, "args");
    if (!args) return std::unexpected(args.error());
    auto result = execute_command(*command, *args);
    if (!result) return std::unexpected(result.error());
    return OrderedJson(*result);
}

InvokeResult list_directory(const AppHandle&, const Invoke& invoke) {
    auto path = framework::arg<std::string>(invoke, "path");
    if (!path) return std::unexpected(path.error());
    auto entries = list_directory(*path);
    if (!entries) return std::unexpected(entries.error());
    return OrderedJson(*entries);
}

InvokeResult read_file(const AppHandle&, const Invoke& invoke) {
    auto path = framework::arg<std::string>(invoke, "path");
    if (!path) return std::unexpected(path.error());
    auto file = read_file(*path);
    if (!file) return std::unexpected(file.error());
    return OrderedJson(*file);
}

// Arguments are read in order, so a bad path is reported before a bad content. A successful write
// answers JSON null, as there is nothing to return.
InvokeResult write_file(const AppHandle&, const Invoke& invoke) {
    auto path = framework::arg<std::string>(invoke, "path");
    if (!path) return std::unexpected(path.error());
    auto content = framework::arg<std::string>(invoke, "content");
    if (!content) return std::unexpected(content.error());
    auto written = write_file(*path, *content);
    if (!written) return std::unexpected(written.error());
    return OrderedJson(nullptr);
}

}  // namespace tolvi_desktop_lib::capabilities::commands
