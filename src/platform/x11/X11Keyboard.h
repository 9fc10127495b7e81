// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyMap.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The keyboard as xkbcommon reads it from the X server: the keymap of the device that XTEST key events go
// through, and which key and level gives which keysym.

namespace tessil {

struct XkbContextUnref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct XkbKeymapUnref {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct XkbStateUnref {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using XkbContextHandle = std::unique_ptr<xkb_context, XkbContextUnref>;
using XkbKeymapHandle = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;
using XkbStateHandle = std::unique_ptr<xkb_state, XkbStateUnref>;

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

struct LevelKey {
    xkb_keycode_t code = 0;
    bool shift = false;
    xkb_keysym_t keysym = 0;
};

// The keysyms of keys 8 to 255 in the group: first at the level Shift alone reaches, then at the level
// reached with no modifier, keycodes rising in each pass. Levels that need any other modifier (AltGr, Num
// Lock) are left out: a key press with Shift or nothing cannot count on reaching them.
std::vector<LevelKey> plainAndShiftLevels(xkb_keymap* keymap, xkb_layout_index_t group);

// The character a keysym types, when it types one: none for dead keys, controls (Unicode categories Cc and
// Cf) and keypad keysyms, whose meaning follows Num Lock and which applications tell from the main keys.
std::optional<char32_t> typedScalar(xkb_keysym_t keysym);

// Each character to the last key of the scan that types it, so the plain level wins over Shift.
KeyMap keyMapOf(const std::vector<LevelKey>& levels);

} // namespace tessil
