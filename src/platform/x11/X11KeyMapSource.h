// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyMap.h"

namespace tessil {

// The key map of the keyboard layout the X server applies to posted key events: the XTEST keyboard's
// keymap in its current group. Each call reads it afresh over a connection of its own.
class X11KeyMapSource final : public KeyMapSource {
public:
    KeyMap current() override;
    std::string whyUnavailable() const override;
};

} // namespace tessil
