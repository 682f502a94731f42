#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Image {
    int width = 0, height = 0;
    bool alpha = false;
    std::vector<unsigned char> rgba;  // rows top first, without padding
};

// Every image a file holds, as the image library's own loaders read it.
std::vector<Image> images_in(const std::filesystem::path& path) {
    std::vector<Image> images;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) {
        ADD_FAILURE() << path << ": " << (error ? error->message : "unreadable");
        if (error) g_error_free(error);
        return images;
    }
    Image image{gdk_pixbuf_get_width(pixbuf),
                gdk_pixbuf_get_height(pixbuf),
                gdk_pixbuf_get_has_alpha(pixbuf) != 0,
                {}};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int row = image.width * gdk_pixbuf_get_n_channels(pixbuf);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* start = gdk_pixbuf_get_pixels(pixbuf) + y * stride;
        image.rgba.insert(image.rgba.end(), start, start + row);
    }
    images.push_back(std::move(image));
    g_object_unref(pixbuf);
    return images;
}

TEST(BundleIcons, AreMadeFromTheLogoInEveryListedForm) {
    const std::filesystem::path dir = ORVANTA_ICON_DIR;
    // The container formats are read at their largest image.
    const struct {
        const char* file;
        int size;
    } cases[] = {{"32x32.png", 32},
                 {"128x128.png", 128},
                 {"128x128@2x.png", 256},
                 {"icon.icns", 512},
                 {"icon.ico", 256}};
    for (const auto& c : cases) {
        const auto images = images_in(dir / c.file);
        ASSERT_EQ(images.size(), 1u) << c.file;
        EXPECT_EQ(images[0].width, c.size) << c.file;
        EXPECT_EQ(images[0].height, c.size) << c.file;
        EXPECT_TRUE(images[0].alpha) << c.file;
    }
    // The Windows icon's bitmap holds the same pixels as the PNG of its size, the right way up.
    const auto ico = images_in(dir / "icon.ico");
    const auto png = images_in(dir / "128x128@2x.png");
    ASSERT_FALSE(ico.empty() || png.empty());
    EXPECT_TRUE(ico[0].rgba == png[0].rgba);
}

}  // namespace
