// Build-time program: makes the application's bundle icons from its logo.
//
//   make_icons <logo.png> <output folder>
//
// Writes "32x32.png", "128x128.png", "128x128@2x.png" (256 pixels), "icon.icns" and "icon.ico".
// The Apple icon family holds PNG images as they are; the Windows icon holds uncompressed
// bitmaps, which every reader of the format understands.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

using Bytes = std::vector<std::uint8_t>;

struct Image {
    int size;
    Bytes png;
    Bytes dib;  // the same pixels as a 32-bit Windows bitmap, bottom row first
};

void put_le32(Bytes& out, std::uint32_t value);
void put_le16(Bytes& out, std::uint16_t value);

// A Windows icon image: a bitmap header, the BGRA rows bottom-up, then an all-clear AND mask
// (the alpha channel decides transparency).
Bytes dib_of(GdkPixbuf* image, int size) {
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    const std::uint32_t mask_row = std::uint32_t((size + 31) / 32 * 4);
    Bytes out;
    put_le32(out, 40);
    put_le32(out, std::uint32_t(size));
    put_le32(out, std::uint32_t(size * 2));  // colour rows and mask rows
    put_le16(out, 1);
    put_le16(out, 32);
    put_le32(out, 0);  // uncompressed
    put_le32(out, std::uint32_t(size * size * 4) + mask_row * std::uint32_t(size));
    for (int i = 0; i < 4; ++i) put_le32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            out.insert(out.end(), {p[2], p[1], p[0], channels == 4 ? p[3] : guchar(255)});
        }
    }
    out.insert(out.end(), mask_row * std::size_t(size), 0);
    return out;
}

std::optional<Image> image_at(GdkPixbuf* logo, int size) {
    Pixbuf scaled(gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_HYPER));
    if (!scaled) return std::nullopt;
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(scaled.get(), &buffer, &length, "png", &error, nullptr)) {
        std::fprintf(stderr, "make_icons: %s\n", error ? error->message : "PNG encoding failed");
        if (error) g_error_free(error);
        return std::nullopt;
    }
    Image image{size, Bytes(buffer, buffer + length), dib_of(scaled.get(), size)};
    g_free(buffer);
    return image;
}

void put_be32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}
void put_le16(Bytes& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}
void put_le32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(value >> shift));
}

// Apple's icon family: "icns", the file's length, then one typed, length-prefixed entry each.
Bytes icns(const std::vector<Image>& images) {
    Bytes entries;
    for (const auto& image : images) {
        const char* type = image.size == 32    ? "icp5"
                           : image.size == 64  ? "icp6"
                           : image.size == 128 ? "ic07"
                           : image.size == 256 ? "ic08"
                                               : "ic09";
        entries.insert(entries.end(), type, type + 4);
        put_be32(entries, std::uint32_t(8 + image.png.size()));
        entries.insert(entries.end(), image.png.begin(), image.png.end());
    }
    Bytes out{'i', 'c', 'n', 's'};
    put_be32(out, std::uint32_t(8 + entries.size()));
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

// A Windows icon: a header, one 16-byte directory entry per image, then the bitmaps.
Bytes ico(const std::vector<Image>& images) {
    Bytes out;
    put_le16(out, 0);
    put_le16(out, 1);  // an icon, not a cursor
    put_le16(out, std::uint16_t(images.size()));
    std::uint32_t offset = std::uint32_t(6 + 16 * images.size());
    for (const auto& image : images) {
        out.push_back(std::uint8_t(image.size >= 256 ? 0 : image.size));  // 0 stands for 256
        out.push_back(std::uint8_t(image.size >= 256 ? 0 : image.size));
        out.push_back(0);  // no palette
        out.push_back(0);
        put_le16(out, 1);   // colour planes
        put_le16(out, 32);  // bits per pixel
        put_le32(out, std::uint32_t(image.dib.size()));
        put_le32(out, offset);
        offset += std::uint32_t(image.dib.size());
    }
    for (const auto& image : images) out.insert(out.end(), image.dib.begin(), image.dib.end());
    return out;
}

bool write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons <logo.png> <output folder>\n");
        return 2;
    }
    GError* error = nullptr;
    Pixbuf logo(gdk_pixbuf_new_from_file(argv[1], &error));
    if (!logo) {
        std::fprintf(stderr, "make_icons: %s: %s\n", argv[1],
                     error ? error->message : "unreadable");
        if (error) g_error_free(error);
        return 1;
    }
    const fs::path out = argv[2];
    std::error_code ec;
    fs::create_directories(out, ec);

    std::vector<Image> images;
    for (int size : {16, 32, 48, 64, 128, 256, 512}) {
        auto image = image_at(logo.get(), size);
        if (!image) return 1;
        images.push_back(std::move(*image));
    }
    const auto at = [&](int size) -> const Bytes& {
        for (const auto& image : images) {
            if (image.size == size) return image.png;
        }
        std::abort();
    };
    std::vector<Image> for_icns, for_ico;
    for (const auto& image : images) {
        if (image.size >= 32) for_icns.push_back(image);
        if (image.size <= 256 && image.size != 64 && image.size != 128) for_ico.push_back(image);
    }
    const bool ok = write(out / "32x32.png", at(32)) && write(out / "128x128.png", at(128)) &&
                    write(out / "128x128@2x.png", at(256)) &&
                    write(out / "icon.icns", icns(for_icns)) &&
                    write(out / "icon.ico", ico(for_ico));
    return ok ? 0 : 1;
}
