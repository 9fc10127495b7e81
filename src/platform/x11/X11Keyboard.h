// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/xkb/XkbLevels.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>

// The keyboard as xkbcommon reads it from the X server: the keymap of the device that XTEST key events go
// through, and which key and level gives which keysym.

namespace tessil {

// The X server keeps a keymap per input device: XTEST's virtual keyboard has its own, which can differ from
// the core keyboard's. Its XInput device id, else the core keyboard's; -1 without the XKB extension.
// Sets the XKB extension up on the connection.
std::int32_t xtestKeyboardDevice(xcb_connection_t* connection);

struct KeyboardLayout {
    XkbKeymapHandle keymap;
    xkb_layout_index_t group = 0;
};

// The device's keymap and its current group (layout); nothing when the server cannot give them.
std::optional<KeyboardLayout> readKeyboardLayout(
    xcb_connection_t* connection, xkb_context* context, std::int32_t device);

} // namespace tessil
