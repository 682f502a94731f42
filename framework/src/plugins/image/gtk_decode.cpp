// Image decoding with gdk-pixbuf, which knows PNG, JPEG and ICO among others.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gtk/glib_handles.hpp"
#include "plugins/image/image.hpp"

namespace framework {

// Feeds all the encoded bytes to a gdk-pixbuf loader in one write, closes it, then copies the
// decoded pixels into tightly packed 8-bit RGBA. The result is an error text whenever the loader
// fails or gives pixels this copy cannot read.
std::expected<ImageResource, std::string> decode_image(std::span<const std::uint8_t> encoded) {
    using gtk::GErrorPtr;
    using gtk::GObjectRef;
    auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* raw = nullptr;
    // GLib requires the GError** it is given to point at NULL, so close receives &raw only when
    // write succeeded; otherwise the error from write is kept and close reports nothing.
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), encoded.data(), encoded.size(), &raw);
    // Closing ends the decoding whether the data was taken or not.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    GErrorPtr error(raw);
    if (!written || !closed) {
        return std::unexpected(std::string("the image could not be decoded: ") +
                               (error ? error->message : "unknown format"));
    }
    // The loader owns this pixbuf, so the pointer is valid only while `loader` lives, which is to
    // the end of this function.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // Only 8-bit RGB is accepted, so every sample is one byte and the copy below can index
    // channels directly.
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::unexpected(std::string("the image could not be decoded: unsupported pixels"));
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Each size product is computed in size_t. For example, 5000 × 5000 × 4 = 100,000,000 bytes,
    // which exceeds kMaxImageBytes (67,108,864) and is refused.
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
        std::size_t(width) * std::size_t(height) * 4 > kMaxImageBytes)
        return std::unexpected(std::string("the image is too large"));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    ImageResource image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.reserve(std::size_t(width) * std::size_t(height) * 4);
    // Rows are `stride` bytes apart, and a row may be padded past width × channels (15 bytes of
    // pixels in a 16-byte row, say). Rows are therefore stepped by stride and pixels by channels.
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + std::size_t(x) * std::size_t(channels);
            // A 3-channel source has no alpha, so its pixels are made opaque with 255.
            image.rgba.insert(image.rgba.end(),
                              {p[0], p[1], p[2], channels == 4 ? p[3] : guint8{255}});
        }
    }
    return image;
}

}  // namespace framework
