// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "input/EventService.h"
#include "server/Clipboard.h"
#include "server/RunningApps.h"

#include <functional>
#include <memory>
#include <string>

namespace tessil {

// What a display stack lends the desktop actions on the input thread.
struct StackReach {
    // The stack's event service: keys pressed for an action go through it.
    EventService& events;
    // Turns the outputs off through the stack's own connection, whose next event turns them on again; empty when
    // done, else why not. Unset where the stack has no such way.
    std::function<std::string()> turnOutputsOff;
};

// The desktop shell of a session (GNOME, KDE Plasma, the wlroots compositors, or a generic one that keeps to what
// the display stack offers): the services that follow the shell rather than the way input is posted. Made on the
// main thread; the actions are made on the input thread, which runs a Qt event loop.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    virtual std::unique_ptr<RunningApps> windowList() = 0;
    virtual std::unique_ptr<Clipboard> clipboard() = 0;
    virtual std::unique_ptr<DesktopActions> actions(const StackReach& stack) = 0;
};

} // namespace tessil
