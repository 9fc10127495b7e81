// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <vector>

namespace tessil {

// The modifier keys that go down, in this order, before a key pressed with these modifiers (shift also when the
// key's own level needs it); the phone's command key is Super or Control as the setting says.
inline std::vector<xkb_keysym_t> modifierKeysyms(ModifierSet modifiers, bool shift, CommandKey command)
{
    std::vector<xkb_keysym_t> keysyms;
    if (modifiers.contains(Modifier::command))
        keysyms.push_back(command == CommandKey::super ? XKB_KEY_Super_L : XKB_KEY_Control_L);
    if (modifiers.contains(Modifier::control))
        keysyms.push_back(XKB_KEY_Control_L);
    if (modifiers.contains(Modifier::option))
        keysyms.push_back(XKB_KEY_Alt_L);
    if (modifiers.contains(Modifier::shift) || shift)
        keysyms.push_back(XKB_KEY_Shift_L);
    return keysyms;
}

} // namespace tessil
