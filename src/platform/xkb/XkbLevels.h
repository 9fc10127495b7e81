// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyMap.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <vector>

// Which key and level of an xkbcommon keymap gives which keysym and character, whichever display system the
// keymap comes from.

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
