// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11RunningApps.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // A bare X server: no window manager keeps a client list.
    TEST(X11RunningAppsNoWindowManagerTest, ListsNothingAndSaysWhy)
    {
        auto display = openX11Display();
        ASSERT_TRUE(display) << display.error();
        xcb_window_t window = xcb_generate_id(display->get());
        // A mapped window does exist on the display, so the empty list below comes from the
        // missing client list and not from an empty screen.
        xcb_create_window(display->get(), XCB_COPY_FROM_PARENT, window, display->root(), 0, 0, 10, 10, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, display->screen->root_visual, 0, nullptr);
        xcb_map_window(display->get(), window);
        xcb_flush(display->get());

        X11RunningApps apps;
        EXPECT_TRUE(apps.list().empty());
        // Looks for a fragment only, so the message can be reworded as long as it still mentions
        // the window manager.
        EXPECT_NE(apps.whyUnavailable().find("window manager"), std::string::npos) << apps.whyUnavailable();
    }

} // namespace
} // namespace tessil
