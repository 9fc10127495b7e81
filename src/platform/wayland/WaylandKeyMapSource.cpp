// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandKeyMapSource.h"

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeyboard.h"

namespace tessil {

// Builds a key map from the first layout group, compiling the published text if there is one and
// otherwise asking the seat over a short-lived connection; a failure at any step gives an empty
// map. Nothing is cached, so each call sees the current layout.
KeyMap WaylandKeyMapSource::current()
{
    XkbContextHandle context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return {};
    XkbKeymapHandle keymap;
    if (const auto text = publishedUserLayout(); !text.empty()) {
        keymap.reset(xkb_keymap_new_from_string(
            context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    } else {
        auto connection = WaylandConnection::open();
        if (!connection)
            return {};
        keymap = readUserKeymap(**connection, context.get());
    }
    if (!keymap)
        return {};
    return keyMapOf(plainAndShiftLevels(keymap.get(), 0));
}

std::string WaylandKeyMapSource::whyUnavailable() const
{
    // Opens a connection just to learn whether one can be had.
    auto connection = WaylandConnection::open();
    if (!connection)
        return connection.error();
    return {};
}

} // namespace tessil
