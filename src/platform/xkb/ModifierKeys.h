// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <vector>

namespace tessil {

// The modifier keys that go down, in this order, before a key pressed with these modifiers (shift also when the
// key's own level needs it).
inline std::vector<xkb_keysym_t> modifierKeysyms(ModifierSet modifiers, bool shift)
{
    std::vector<xkb_keysym_t> keysyms;
    if (modifiers.contains(ModifierKey::super))
        keysyms.push_back(XKB_KEY_Super_L);
    if (modifiers.contains(ModifierKey::control))
        keysyms.push_back(XKB_KEY_Control_L);
    if (modifiers.contains(ModifierKey::alt))
        keysyms.push_back(XKB_KEY_Alt_L);
    if (modifiers.contains(ModifierKey::shift) || shift)
        keysyms.push_back(XKB_KEY_Shift_L);
    return keysyms;
}

} // namespace tessil
