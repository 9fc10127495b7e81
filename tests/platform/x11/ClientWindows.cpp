// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientWindows.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessil {

// Puts X windows with chosen properties on the screen and follows the window manager's response
// through properties of the root window. Each change is sent and flushed, then the root properties
// are read again and again until they show it or the wait gives up. m_windows holds the windows
// still to be destroyed: mapping adds one, closing takes it out, and the destructor deals with the
// rest. Apart from error(), the methods need an open display, so a test checks the error first.
std::vector<std::uint32_t> solidIcon(std::uint32_t side, std::uint32_t argb)
{
    // _NET_WM_ICON wants width, height, then the pixels row by row. A side of 2 gives six values:
    // 2, 2 and four times argb, since resize fills only the new places.
    std::vector<std::uint32_t> icon { side, side };
    icon.resize(2 + side * side, argb);
    return icon;
}

ClientWindows::ClientWindows()
{
    auto display = openX11Display();
    if (!display) {
        m_error = display.error();
        return;
    }
    m_display = std::move(*display);
}

ClientWindows::~ClientWindows()
{
    // Without a display no window was made, and c() would dereference an empty optional.
    if (!m_display)
        return;
    for (xcb_window_t window : m_windows)
        xcb_destroy_window(c(), window);
    xcb_flush(c());
    EXPECT_TRUE(waitUntil([&] {
        auto listed = rootWindows("_NET_CLIENT_LIST");
        return std::none_of(m_windows.begin(), m_windows.end(),
            [&](xcb_window_t window) { return std::find(listed.begin(), listed.end(), window) != listed.end(); });
    })) << "the window manager still lists the test's windows";
}

xcb_window_t ClientWindows::map(const WindowTraits& traits)
{
    xcb_window_t window = xcb_generate_id(c());
    // No attributes are given, so override-redirect stays off and the window manager gets to
    // manage the window.
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, root(), 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        m_display->screen->root_visual, 0, nullptr);
    // WM_CLASS is two strings, each with its own terminating zero: "a" and "B" make four bytes.
    std::string wmClass = std::string(traits.instance) + '\0' + std::string(traits.windowClass) + '\0';
    xcb_change_property(
        c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(), wmClass.data());
    // All properties are set before the window is mapped, so they are there when the window
    // manager first looks at it.
    if (traits.pid)
        xcb_change_property(
            c(), XCB_PROP_MODE_REPLACE, window, internAtom(c(), "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*traits.pid);
    if (!traits.icon.empty())
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, internAtom(c(), "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
            traits.icon.size(), traits.icon.data());
    if (!traits.gtkApplicationID.empty())
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, internAtom(c(), "_GTK_APPLICATION_ID"),
            internAtom(c(), "UTF8_STRING"), 8, traits.gtkApplicationID.size(), traits.gtkApplicationID.data());
    if (!traits.type.empty()) {
        xcb_atom_t type = internAtom(c(), traits.type);
        xcb_change_property(
            c(), XCB_PROP_MODE_REPLACE, window, internAtom(c(), "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    }
    if (traits.skipTaskbar) {
        xcb_atom_t state = internAtom(c(), "_NET_WM_STATE_SKIP_TASKBAR");
        xcb_change_property(
            c(), XCB_PROP_MODE_REPLACE, window, internAtom(c(), "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
    }
    xcb_map_window(c(), window);
    xcb_flush(c());
    // Remembered before the wait, so that the destructor also destroys a window that was never
    // listed.
    m_windows.push_back(window);
    EXPECT_TRUE(waitUntil([&] { return listed(window); })) << "the window manager did not manage the window";
    return window;
}

void ClientWindows::close(xcb_window_t window)
{
    xcb_destroy_window(c(), window);
    xcb_flush(c());
    // Taken out so that the destructor does not destroy it a second time.
    std::erase(m_windows, window);
    EXPECT_TRUE(waitUntil([&] { return !listed(window); })) << "the window manager still lists the window";
}

bool ClientWindows::activate(xcb_window_t window)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = internAtom(c(), "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2; // from a pager
    // Sent to the root with the substructure masks, the request reaches the window manager, which
    // selects for them there.
    xcb_send_event(c(), false, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(c());
    return waitUntil([&] { return active() == window; });
}

std::vector<xcb_window_t> ClientWindows::rootWindows(std::string_view property)
{
    // Asks for up to 1024 values of type WINDOW; a property of another type comes back without a
    // value.
    XcbReply<xcb_get_property_reply_t> reply { xcb_get_property_reply(
        c(), xcb_get_property(c(), false, root(), internAtom(c(), property), XCB_ATOM_WINDOW, 0, 1024), nullptr) };
    if (!reply)
        return {};
    auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an id takes four: 12 bytes are three windows. They are copied out
    // before the reply is freed.
    return { windows, windows + xcb_get_property_value_length(reply.get()) / 4 };
}

xcb_window_t ClientWindows::active()
{
    auto active = rootWindows("_NET_ACTIVE_WINDOW");
    return active.empty() ? xcb_window_t { XCB_WINDOW_NONE } : active.front();
}

bool ClientWindows::listed(xcb_window_t window)
{
    auto listed = rootWindows("_NET_CLIENT_LIST");
    return std::find(listed.begin(), listed.end(), window) != listed.end();
}

} // namespace tessil
