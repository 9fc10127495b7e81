// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"

#include <linux/input-event-codes.h>

#include <cstdint>

namespace tessil {

// The kernel's code for a button, which Wayland's pointer events and the portal's both carry.
inline std::uint32_t evdevButton(MouseButton button)
{
    switch (button) {
    case MouseButton::left:
        return BTN_LEFT;
    case MouseButton::right:
        return BTN_RIGHT;
    case MouseButton::middle:
        return BTN_MIDDLE;
    }
    return BTN_LEFT;
}

} // namespace tessil
