// The OS-information plugin: what kind of system the application runs on, and its locale.
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "core_groups.hpp"
#include "framework/plugins.hpp"

namespace framework::plugins {
namespace {

// True when each character is in the class; characters go through unsigned char first because the
// <cctype> tests take values in that range, which a negative char is not. An empty text passes.
bool all_of_class(std::string_view text, int (*is_class)(int)) {
    return std::ranges::all_of(
        text, [is_class](char c) { return is_class(static_cast<unsigned char>(c)) != 0; });
}

// "en_US.UTF-8" or "de_DE@euro" → "en-US", "de-DE"; "C", "POSIX" and anything that is not
// a language with an optional region → none.
std::optional<std::string> bcp47(std::string_view posix) {
    // Cuts at the first '.' or '@', whichever comes first: "de_DE@euro" → "de_DE", "en_US.UTF-8" →
    // "en_US".
    posix = posix.substr(0, std::min(posix.find('.'), posix.find('@')));
    const auto sep = posix.find_first_of("_-");
    const std::string_view language = posix.substr(0, sep);
    const std::string_view region =
        sep == std::string_view::npos ? std::string_view{} : posix.substr(sep + 1);
    // A language has two or three letters, so "C" and "POSIX" fail here.
    if (language.size() < 2 || language.size() > 3 || !all_of_class(language, std::isalpha))
        return std::nullopt;
    // A region is two letters or three digits: "es_419" → "es-419".
    const bool region_ok = region.empty() ||
                           (region.size() == 2 && all_of_class(region, std::isalpha)) ||
                           (region.size() == 3 && all_of_class(region, std::isdigit));
    if (!region_ok) return std::nullopt;
    std::string tag;
    for (char c : language) tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!region.empty()) {
        tag += '-';
        for (char c : region) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return tag;
}

// The locale messages are shown in: the first of these that is set decides, as for every
// other program of the session.
OrderedJson system_locale() {
    // Only the first variable that is set counts; if it does not convert, the answer is null
    // rather than the next variable's, so LC_ALL="C" with LANG="fr_FR.UTF-8" gives null.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        if (auto tag = bcp47(value)) return *tag;
        return nullptr;
    }
    return nullptr;
}

// Decided at compile time by the target's predefined macros.
std::string_view arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string kernel_release() {
    utsname info{};
    // An empty string when uname fails.
    if (::uname(&info) != 0) return "";
    return info.release;
}

class OsPlugin final : public ConfiguredPlugin {
  public:
    OsPlugin() : ConfiguredPlugin("os") {}

    // Answers the known commands and returns false for others; family, os_type, platform and
    // exe_extension are fixed answers for this Linux build.
    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "locale") return invoke.resolver.resolve(system_locale()), true;
        if (command == "arch") return invoke.resolver.resolve(std::string(arch())), true;
        if (command == "family") return invoke.resolver.resolve("unix"), true;
        if (command == "os_type") return invoke.resolver.resolve("linux"), true;
        if (command == "platform") return invoke.resolver.resolve("linux"), true;
        if (command == "version") return invoke.resolver.resolve(kernel_release()), true;
        if (command == "exe_extension") return invoke.resolver.resolve(""), true;
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace framework::plugins
