// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"

namespace tessil {

// Carries out the desktop-wide actions the phone asks for: the overview of windows (all of them, or the
// front application's), the previous or next workspace, locking the screen, turning the display off. Each
// returns at once without a result; an action the desktop cannot do is skipped without a report.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    virtual void perform(SystemAction action) = 0;
};

} // namespace tessil
