// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace tessil {

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnectionHandle = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct FreeWithFree {
    void operator()(void* memory) const { std::free(memory); }
};
// XCB replies are malloc'ed and freed with free().
template <class T> using XcbReply = std::unique_ptr<T, FreeWithFree>;

// One connection to the X display named by DISPLAY, with its default screen.
struct X11Display {
    XcbConnectionHandle connection;
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;

    xcb_connection_t* get() const { return connection.get(); }
    xcb_window_t root() const { return screen->root; }
    bool broken() const { return xcb_connection_has_error(connection.get()) != 0; }
};

// Connects to the display; the error is a line for the user saying why not.
Result<X11Display, std::string> openX11Display();

// Empty when the display has the XTEST extension, else why input cannot be posted.
std::string whyNoXTest(xcb_connection_t* connection);

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name, bool onlyIfExists = false);

} // namespace tessil
