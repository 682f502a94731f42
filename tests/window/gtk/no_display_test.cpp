// Without a display the application is not built, and it says why.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace {

TEST(NoDisplay, BuildingTheApplicationFailsWithAClearText) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    framework::AppContext context;
    context.config.windows.emplace_back();
    auto app = framework::Builder().build(std::move(context), framework::make_default_backend());
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error(),
              "cannot open a window: GTK could not be initialised (no display; is DISPLAY or "
              "WAYLAND_DISPLAY set?)");
}

}  // namespace
