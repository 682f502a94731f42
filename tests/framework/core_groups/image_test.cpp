// Images decoded from the formats a desktop page meets, and read back by resource id.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "granted_app.hpp"

namespace {

using framework::Json;
using orvanta_test::call;

// 3 × 2 opaque pixels, each a different colour.
const std::vector<std::uint8_t> kPixels = {255, 0,   0, 255, 0, 255, 0,   255, 0,   0, 255, 255,
                                           255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 255, 255};

std::vector<int> encoded(const char* format) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(kPixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 3, 2,
                                                 12, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr);
    g_object_unref(pixbuf);
    EXPECT_TRUE(saved) << (error ? error->message : format);
    if (error) g_error_free(error);
    std::vector<int> bytes(buffer, buffer + size);
    for (auto& b : bytes) b &= 0xff;
    g_free(buffer);
    return bytes;
}

TEST(ImageGroup, DecodesPngJpegAndIco) {
    orvanta_test::HeadlessApp app(
        {}, orvanta_test::granted_context(
                {"plugin:image|from_bytes", "plugin:image|rgba", "plugin:image|size"}));
    ASSERT_TRUE(app.app.has_value());
    for (const char* format : {"png", "jpeg", "ico"}) {
        SCOPED_TRACE(format);
        auto rid = call(app, "plugin:image|from_bytes", {{"bytes", encoded(format)}});
        ASSERT_TRUE(rid.has_value()) << rid.error();
        auto size = call(app, "plugin:image|size", {{"rid", *rid}});
        ASSERT_TRUE(size.has_value()) << size.error();
        EXPECT_EQ(size->dump(), R"({"width":3,"height":2})");
        auto rgba = call(app, "plugin:image|rgba", {{"rid", *rid}});
        ASSERT_TRUE(rgba.has_value()) << rgba.error();
        ASSERT_EQ(rgba->size(), kPixels.size());
        // JPEG is lossy; the others give the pixels back exactly.
        if (std::string_view(format) != "jpeg") {
            EXPECT_EQ(rgba->get<std::vector<std::uint8_t>>(), kPixels);
        }
    }
}

TEST(ImageGroup, AClosedImageIsGone) {
    orvanta_test::HeadlessApp app(
        {}, orvanta_test::granted_context(
                {"plugin:image|new", "plugin:image|size", "plugin:resources|close"}));
    ASSERT_TRUE(app.app.has_value());
    auto rid = call(app, "plugin:image|new", {{"rgba", kPixels}, {"width", 3}, {"height", 2}});
    ASSERT_TRUE(rid.has_value()) << rid.error();
    auto closed = call(app, "plugin:resources|close", {{"rid", *rid}});
    ASSERT_TRUE(closed.has_value()) << closed.error();
    const std::string gone = "resource id " + rid->dump() + " is invalid";
    for (const char* command : {"plugin:image|size", "plugin:resources|close"}) {
        SCOPED_TRACE(command);
        auto again = call(app, command, {{"rid", *rid}});
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), gone);
    }
}

}  // namespace
