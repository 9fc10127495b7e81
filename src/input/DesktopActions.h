// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"

#include <string>

namespace tessil {

// Carries out the desktop-wide actions the phone asks for: the overview of windows (all of them, or the
// front application's), the previous or next workspace, locking the screen, turning the display off. Each
// returns at once without a result; an action the desktop cannot do is skipped, and the backend says so once
// per kind of action. Made and used on the input thread.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    virtual void perform(SystemAction action) = 0;
    // What this session lacks for some of the actions, as one line for the status; empty when each can be tried.
    virtual std::string whyUnavailable() = 0;
};

} // namespace tessil
