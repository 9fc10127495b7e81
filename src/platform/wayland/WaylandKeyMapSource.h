// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyMap.h"

namespace tessil {

// The key map of the user's layout on a Wayland compositor: the layout this program's virtual keyboard started
// from once it has one (the seat's keymap is then that keyboard's own, spare keys included), else the seat's.
// Key codes are the keymap's (evdev codes plus 8), as on X11.
class WaylandKeyMapSource final : public KeyMapSource {
public:
    KeyMap current() override;
    std::string whyUnavailable() const override;
};

} // namespace tessil
