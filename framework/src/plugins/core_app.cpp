// The framework's "app" command group: what a page may learn about the application itself.
#include "core_groups.hpp"
#include "framework/app.hpp"

namespace framework {
namespace {

// The version of this framework, which pages may ask for beside the application's own.
constexpr std::string_view kFrameworkVersion = "1.0.0";

class AppGroup final : public Plugin {
  public:
    std::string_view name() const override { return "app"; }

    // Copies what it answers instead of keeping a handle: a group that held the application
    // would keep it alive for ever, since the application owns its groups.
    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        name_ = app.package_info().name;
        version_ = app.package_info().version.to_string();
        identifier_ = app.config().identifier;
        return {};
    }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "version") return answer(invoke, version_);
        if (command == "name") return answer(invoke, name_);
        if (command == "identifier") return answer(invoke, identifier_);
        if (command == "framework_version") return answer(invoke, std::string(kFrameworkVersion));
        // Runs from the build tree or an unpacked folder: no package format to report.
        if (command == "bundle_type") return answer(invoke, nullptr);
        if (command == "supports_multiple_windows") return answer(invoke, true);
        // Application-level events (such as the back button of a phone) never happen on a
        // desktop, so there is nothing to register; the page's own handler list suffices.
        if (command == "register_listener" || command == "remove_listener")
            return answer(invoke, nullptr);
        return false;
    }

  private:
    static bool answer(Invoke& invoke, OrderedJson value) {
        invoke.resolver.resolve(std::move(value));
        return true;
    }

    std::string name_;
    std::string version_;
    std::string identifier_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_group() { return std::make_unique<AppGroup>(); }

}  // namespace framework
