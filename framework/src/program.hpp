#pragma once

// The program file this process was started from, and its arguments, as they were at start-up:
// an update may replace the file later, and the restart must start what is there then.

#include <filesystem>
#include <string>
#include <vector>

namespace framework::program {

struct Invocation {
    std::filesystem::path path;  // empty when it could not be determined; `error` says why
    std::vector<std::string> args;
    std::string error;
};

// Resolved on the first call, which the application builder makes before anything can replace
// the file; the same answer for the rest of the process's life.
const Invocation& invocation();

// Replaces this process with the program now at invocation().path, with the original
// arguments. Returns only when that cannot be done, with the reason.
std::string exec_anew();

}  // namespace framework::program
