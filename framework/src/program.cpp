#include "program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/error_text.hpp"
#include "platform/process.hpp"

namespace framework::program {
namespace {

// The suffix the kernel adds to the link of a program whose file is gone.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::vector<std::string> read_arguments() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(cmdline)),
                          std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        args.push_back(raw.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

Invocation resolve() {
    Invocation found;
    found.args = read_arguments();
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        found.error = "cannot locate the running program: " + platform::os_error(ec.value());
    } else if (path.native().ends_with(kDeletedSuffix) || !path.is_absolute()) {
        found.error = "cannot locate the running program: its file " + path.string() + " is gone";
    } else {
        found.path = std::move(path);
    }
    return found;
}

}  // namespace

const Invocation& invocation() {
    static const Invocation resolved = resolve();
    return resolved;
}

std::string exec_anew() {
    const Invocation& program = invocation();
    if (program.path.empty()) return program.error;
    std::vector<std::string> args = program.args;
    if (args.empty()) args.push_back(program.path.string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // What was buffered for the terminal belongs to this process, not to the next one.
    std::fflush(nullptr);
    // The kernel checks the file that is at the path now: a program that is not executable any
    // more is refused here instead of bringing back the image this process runs.
    ::execv(program.path.c_str(), argv.data());
    const int error = errno;
    return "cannot start " + program.path.string() + ": " + platform::os_error(error);
}

}  // namespace framework::program
