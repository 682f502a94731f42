// The framework's "resources" command group: a page lets go of an object it created.
#include "core_groups.hpp"
#include "framework/app.hpp"

namespace framework {
namespace {

class ResourcesGroup final : public Plugin {
  public:
    std::string_view name() const override { return "resources"; }

    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        app_ = app;
        return {};
    }

    // Only "close" is claimed. Any other command returns false so another group can take it, and
    // once the promise is settled, either way, the result is true.
    bool handle(std::string_view command, Invoke& invoke) override {
        if (command != "close") return false;
        auto rid = arg<std::uint32_t>(invoke, "rid");
        if (!rid) return invoke.resolver.reject(rid.error()), true;
        // When the resource table reports that it closed nothing, the page gets an
        // invalid-resource-id error naming the rid.
        if (!app_.resources().close(*rid))
            return invoke.resolver.reject(invalid_resource_id(*rid)), true;
        invoke.resolver.resolve(nullptr);
        return true;
    }

  private:
    // Set in initialize, which handle relies on having run first.
    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_resources_group() { return std::make_unique<ResourcesGroup>(); }

}  // namespace framework
