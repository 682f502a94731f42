// The file-system plugin. Pages hold grants only for reading and writing files the native side
// already holds open, by resource id; every command that opens a file is refused before it
// reaches the plugin, so a page never names a path here.
#include "core_groups.hpp"
#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "plugins/byte_args.hpp"
#include "plugins/fs/file_resource.hpp"

namespace framework::plugins {
namespace {

// The most bytes one read or write moves, so one call cannot make the page or the native side
// hold an unbounded buffer.
constexpr std::size_t kMaxTransfer = std::size_t{8} * 1024 * 1024;

class FsPlugin final : public ConfiguredPlugin {
  public:
    FsPlugin() : ConfiguredPlugin("fs") {}

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command != "read" && command != "write") return false;
        auto rid = arg<std::uint32_t>(invoke, "rid");
        if (!rid) return invoke.resolver.reject(rid.error()), true;
        if (command == "read") {
            auto length = arg<std::uint32_t>(invoke, "len");
            if (!length) return invoke.resolver.reject(length.error()), true;
            if (*length > kMaxTransfer)
                return invoke.resolver.reject(invalid_arg_error(
                           invoke.command, "len",
                           "more than " + std::to_string(kMaxTransfer) + " bytes")),
                       true;
            const auto file = file_for(*rid, invoke);
            if (!file) return true;
            auto bytes = file->read(*length);
            if (!bytes) return invoke.resolver.reject(bytes.error()), true;
            return invoke.resolver.resolve(bytes_json(*bytes)), true;
        }
        auto data = bytes_arg(invoke, "data", kMaxTransfer);
        if (!data) return invoke.resolver.reject(data.error()), true;
        const auto file = file_for(*rid, invoke);
        if (!file) return true;
        auto written = file->write(*data);
        if (!written) return invoke.resolver.reject(written.error()), true;
        return invoke.resolver.resolve(*written), true;
    }

  protected:
    std::expected<void, std::string> configure(const AppHandle& app) override {
        app_ = app;
        return {};
    }

  private:
    // The open file under `rid`; rejects the call when there is none.
    std::shared_ptr<FileResource> file_for(ResourceId rid, const Invoke& invoke) const {
        auto file = app_.resources().get<FileResource>(rid);
        if (!file) invoke.resolver.reject(invalid_resource_id(rid));
        return file;
    }

    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> fs() { return std::make_unique<FsPlugin>(); }

}  // namespace framework::plugins
