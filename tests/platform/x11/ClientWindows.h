// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/x11/X11Connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

// What a test window says about itself.
struct WindowTraits {
    std::string_view instance, windowClass;
    std::optional<std::uint32_t> pid;
    std::vector<std::uint32_t> icon = {}; // _NET_WM_ICON's CARDINALs
    std::string_view gtkApplicationID = {};
    std::string_view type = {};
    bool skipTaskbar = false;
};

// One square icon of _NET_WM_ICON in a single colour.
std::vector<std::uint32_t> solidIcon(std::uint32_t side, std::uint32_t argb);

// Top-level windows made by an X client of the test's own, which also plays the pager and reads the window
// manager's answers. The Qt event loop runs while it waits. Its windows go with it, and it waits until the
// window manager has let go of them, so that the next test does not see them.
class ClientWindows {
public:
    ClientWindows();
    ~ClientWindows();
    ClientWindows(const ClientWindows&) = delete;
    ClientWindows& operator=(const ClientWindows&) = delete;

    // Empty when the display could be opened, else why not.
    const std::string& error() const { return m_error; }
    xcb_connection_t* c() { return m_display->get(); }
    xcb_window_t root() const { return m_display->root(); }

    // Maps a window and waits until the window manager lists it.
    xcb_window_t map(const WindowTraits& traits);
    // Destroys a window and waits until the window manager no longer lists it.
    void close(xcb_window_t window);
    // Activates a window as a pager would and waits until the window manager reports it active.
    [[nodiscard]] bool activate(xcb_window_t window);

    std::vector<xcb_window_t> rootWindows(std::string_view property);
    // The window manager's _NET_ACTIVE_WINDOW.
    xcb_window_t active();
    bool listed(xcb_window_t window);

private:
    std::optional<X11Display> m_display;
    std::string m_error;
    std::vector<xcb_window_t> m_windows;
};

} // namespace tessil
