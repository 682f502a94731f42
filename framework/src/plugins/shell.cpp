// The shell plugin: opens web, mail and telephone addresses with the desktop's default
// application, and runs no program, since its scope admits none.
#include <re2/re2.h>

#include <thread>

#include "core_groups.hpp"
#include "framework/plugins.hpp"
#include "platform/process.hpp"

namespace framework::plugins {
namespace {

// What "open": true admits: a web, mail or telephone address, never a path or another scheme.
constexpr const char* kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

class ShellPlugin final : public ConfiguredPlugin {
  public:
    explicit ShellPlugin(Opener opener) : ConfiguredPlugin("shell"), opener_(std::move(opener)) {}

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "open") return open(invoke), true;
        if (command == "execute") return execute(invoke), true;
        return false;
    }

  protected:
    std::expected<void, std::string> configure(const AppHandle&) override {
        const auto& config = received_config();
        if (!config || !config->is_object() || !config->contains("open")) return {};
        const Json& open = config->at("open");
        if (!open.is_boolean()) return std::unexpected("\"open\" must be true or false");
        if (!open.get<bool>()) return {};
        auto pattern = std::make_unique<re2::RE2>(kOpenPattern, re2::RE2::Quiet);
        if (!pattern->ok()) return std::unexpected("invalid open pattern: " + pattern->error());
        open_pattern_ = std::move(pattern);
        return {};
    }

  private:
    void open(Invoke& invoke) {
        auto target = arg<std::string>(invoke, "path");
        if (!target) return void(invoke.resolver.reject(target.error()));
        auto with = optional_arg<std::string>(invoke, "with");
        if (!with) return void(invoke.resolver.reject(with.error()));
        // The page may not choose the program that handles the target.
        if (*with)
            return void(invoke.resolver.reject("opening with a chosen program is not allowed"));
        if (!open_pattern_)
            return void(
                invoke.resolver.reject("opening targets is disabled by the shell configuration"));
        // The whole target must match: a line break would otherwise end the match early and
        // let anything after it through.
        if (!re2::RE2::FullMatch(*target, *open_pattern_))
            return void(invoke.resolver.reject(
                "target not allowed by the configured shell open pattern: " + *target));
        if (auto opened = opener_(*target); !opened)
            return void(invoke.resolver.reject(opened.error()));
        invoke.resolver.resolve(nullptr);
    }

    // The configured scope lists no program, so none may run.
    static void execute(Invoke& invoke) {
        auto program = arg<std::string>(invoke, "program");
        if (!program) return void(invoke.resolver.reject(program.error()));
        invoke.resolver.reject("program not allowed on the configured shell scope: " + *program);
    }

    Opener opener_;
    std::unique_ptr<re2::RE2> open_pattern_;
};

}  // namespace

std::expected<void, std::string> open_with_default_application(const std::string& target) {
    platform::SpawnOptions options;
    options.program = "xdg-open";
    options.args = {target};
    options.stdin_ = platform::Stdio::null();
    options.stdout_ = platform::Stdio::null();
    options.stderr_ = platform::Stdio::null();
    auto child = platform::spawn(options);
    if (!child) return std::unexpected("Failed to open " + target + ": " + child.error());
    // xdg-open may stay until the application it started ends; the page should not wait for
    // that, but the child must still be collected.
    std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
    return {};
}

std::unique_ptr<Plugin> shell(Opener opener) {
    return std::make_unique<ShellPlugin>(std::move(opener));
}

}  // namespace framework::plugins
