// The framework's "image" command group: images a page makes from pixels, encoded bytes or a
// file, kept in the application's resource table and read back by resource id.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core_groups.hpp"
#include "framework/app.hpp"
#include "platform/error_text.hpp"
#include "platform/unique_fd.hpp"
#include "plugins/byte_args.hpp"
#include "plugins/image/image.hpp"

namespace framework {
namespace {

// Reads a whole regular file into memory, refusing anything over kMaxEncodedImageBytes before
// allocating. Every failure names the path and its cause.
std::expected<std::vector<std::uint8_t>, std::string> read_image_file(const std::string& path) {
    const auto fail = [&](const std::string& cause) {
        return std::unexpected("Cannot read image " + path + ": " + cause);
    };
    // c_str() would end the path at an embedded NUL and open a different file than the one named,
    // so such paths are refused.
    if (path.find('\0') != std::string::npos) return fail("the path holds a NUL byte");
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, O_NOCTTY stops a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of child
    // processes. The checks that follow use fstat on this descriptor, so they test the file
    // actually opened.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return fail(platform::system_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(platform::system_text(errno));
    // Directories, devices and FIFOs are refused, since their st_size says nothing about how much
    // they would yield.
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxEncodedImageBytes)
        return fail("larger than " + std::to_string(kMaxEncodedImageBytes) + " bytes");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // read may return fewer bytes than asked, so the loop repeats until the buffer is full. EINTR
    // retries, and a 0 return (the file shrank since fstat) ends early.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(platform::system_text(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Trims to the bytes actually read when the file ended before st_size.
    bytes.resize(done);
    return bytes;
}

class ImageGroup final : public Plugin {
  public:
    std::string_view name() const override { return "image"; }

    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        app_ = app;
        return {};
    }

    // Returns true for every command this group knows, even when the call is rejected. False
    // leaves the command to other groups. All three creating commands end in answer_new.
    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "new") return answer_new(invoke, from_rgba(invoke)), true;
        if (command == "from_bytes") {
            // The encoded bytes are read with kMaxEncodedImageBytes as the limit, the same bound
            // read_image_file applies to files.
            auto bytes = bytes_arg(invoke, "bytes", kMaxEncodedImageBytes);
            if (!bytes) return invoke.resolver.reject(bytes.error()), true;
            return answer_new(invoke, decode_image(*bytes)), true;
        }
        if (command == "from_path") {
            auto path = arg<std::string>(invoke, "path");
            if (!path) return invoke.resolver.reject(path.error()), true;
            auto bytes = read_image_file(*path);
            if (!bytes) return invoke.resolver.reject(bytes.error()), true;
            return answer_new(invoke, decode_image(*bytes)), true;
        }
        // "rgba" and "size" share the rid lookup; a missing rid or one naming a resource that is
        // not an image is rejected alike.
        if (command == "rgba" || command == "size") {
            auto rid = arg<std::uint32_t>(invoke, "rid");
            if (!rid) return invoke.resolver.reject(rid.error()), true;
            const auto image = app_.resources().get<ImageResource>(*rid);
            if (!image) return invoke.resolver.reject(invalid_resource_id(*rid)), true;
            if (command == "rgba") return invoke.resolver.resolve(bytes_json(image->rgba)), true;
            OrderedJson size;
            size["width"] = image->width;
            size["height"] = image->height;
            return invoke.resolver.resolve(std::move(size)), true;
        }
        return false;
    }

  private:
    // Builds an image from raw pixels. The byte count must equal width × height × 4 exactly; for
    // example, 2 × 3 pixels need 24 bytes.
    static std::expected<ImageResource, std::string> from_rgba(const Invoke& invoke) {
        auto width = arg<std::uint32_t>(invoke, "width");
        if (!width) return std::unexpected(width.error());
        auto height = arg<std::uint32_t>(invoke, "height");
        if (!height) return std::unexpected(height.error());
        auto rgba = bytes_arg(invoke, "rgba", kMaxImageBytes);
        if (!rgba) return std::unexpected(rgba.error());
        // The product is taken in 64 bits, so two 32-bit dimensions cannot overflow before the
        // comparison.
        const std::uint64_t expected = std::uint64_t{*width} * *height * 4;
        // Zero width or height is refused even though 0 bytes would then match.
        if (*width == 0 || *height == 0 || expected != rgba->size())
            return std::unexpected("an image of " + std::to_string(*width) + " × " +
                                   std::to_string(*height) + " pixels needs " +
                                   std::to_string(expected) + " bytes of RGBA, not " +
                                   std::to_string(rgba->size()));
        ImageResource image;
        image.width = *width;
        image.height = *height;
        image.rgba = std::move(*rgba);
        return image;
    }

    // Either rejects with the error text, or moves the image into a new table resource and
    // resolves with its rid.
    void answer_new(Invoke& invoke, std::expected<ImageResource, std::string> image) {
        if (!image) return void(invoke.resolver.reject(image.error()));
        const ResourceId rid =
            app_.resources().add(std::make_shared<ImageResource>(std::move(*image)));
        invoke.resolver.resolve(rid);
    }

    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_image_group() { return std::make_unique<ImageGroup>(); }

}  // namespace framework
