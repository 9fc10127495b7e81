// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"
#include "input/EventService.h"

#include <optional>

namespace tessil {

// The button a pointer event presses or releases: none for motion and drags, nor for an "other" button past the
// third (0 is the left one, 1 the right, 2 the middle, as the phone numbers them).
inline std::optional<MouseButton> mouseButton(PointerEvent type, int button)
{
    switch (type) {
    case PointerEvent::leftDown:
    case PointerEvent::leftUp:
        return MouseButton::left;
    case PointerEvent::rightDown:
    case PointerEvent::rightUp:
        return MouseButton::right;
    case PointerEvent::otherDown:
    case PointerEvent::otherUp:
        switch (button) {
        case 0:
            return MouseButton::left;
        case 1:
            return MouseButton::right;
        case 2:
            return MouseButton::middle;
        default:
            return std::nullopt;
        }
    case PointerEvent::moved:
    case PointerEvent::leftDragged:
    case PointerEvent::rightDragged:
        break;
    }
    return std::nullopt;
}

inline bool isPress(PointerEvent type)
{
    return type == PointerEvent::leftDown || type == PointerEvent::rightDown || type == PointerEvent::otherDown;
}

} // namespace tessil
