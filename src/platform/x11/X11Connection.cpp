// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11Connection.h"

#include <xcb/xtest.h>

namespace tessil {

// Opens a connection to an X display and answers two questions about it: whether it has XTEST, and
// which atom stands for a name. Failures come back as values, an error line or XCB_ATOM_NONE, for
// the caller to check.
Result<X11Display, std::string> openX11Display()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return tl::unexpected(std::string("no X display: set DISPLAY to the display of your desktop session"));
    int screenNumber = 0;
    XcbConnectionHandle connection(xcb_connect(name, &screenNumber));
    // xcb_connect returns an object even when it fails, so the error is asked for separately, and
    // the handle disconnects on this path too.
    if (xcb_connection_has_error(connection.get()))
        return tl::unexpected("cannot connect to the X display " + std::string(name));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // With DISPLAY ":0.1" screenNumber is 1 and one step is taken; rem reaches 0 if the server has
    // fewer screens.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return tl::unexpected("the X display " + std::string(name) + " has no screen " + std::to_string(screenNumber));
    // The screen pointer lies in the connection's own setup data, so it is valid only while the
    // connection lives.
    return X11Display { std::move(connection), screens.data, screenNumber };
}

std::string whyNoXTest(xcb_connection_t* connection)
{
    const auto* extension = xcb_get_extension_data(connection, &xcb_test_id);
    if (extension == nullptr || !extension->present)
        return "the X server has no XTEST extension";
    return {};
}

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name, bool onlyIfExists)
{
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, onlyIfExists, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace tessil
