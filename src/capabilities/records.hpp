#pragma once

// What the file and program commands answer, written with their fields in declared order and
// snake-case keys.

#include <cstdint>
#include <string>

#include "framework/json.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

// The members cannot be called stdout and stderr: those are macros of <cstdio>.
struct CommandResult {
    std::string stdout_text;  // "stdout"
    std::string stderr_text;  // "stderr"
    std::int32_t exit_code = 0;
};

struct DirEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
};

struct FileContent {
    std::string path;
    std::string content;
    std::uint64_t size = 0;
    std::string modified;
};

void to_json(framework::OrderedJson& json, const CommandResult& result);
void to_json(framework::OrderedJson& json, const DirEntry& entry);
void to_json(framework::OrderedJson& json, const FileContent& file);

}  // namespace tolvi_desktop_lib::capabilities::commands
