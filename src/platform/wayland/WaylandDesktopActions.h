// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "platform/busactions/BusActionCalls.h"

#include <functional>
#include <string>

namespace tessil {

// The desktop-wide actions on a wlroots compositor. Workspaces change through sway's IPC (the socket SWAYSOCK
// names), clamped at the first and last workspace of the focused output; locking asks logind, then the
// session's screen saver; the display is turned off through the compositor's output power management, and the
// next input posted turns it on again. None of these compositors has an overview of windows. An action this
// session cannot do is reported, once per kind, on standard error (through report), never skipped silently.
// Lives on the thread that performs, which runs a Qt event loop.
class WaylandDesktopActions final : public DesktopActions {
public:
    // Turns the outputs off; empty when done, else why not.
    using TurnOutputsOff = std::function<std::string()>;

    // turnOutputsOff reaches the compositor's output power management (the event service's connection, whose next
    // event turns them on again); it must outlive this object. report gets one line per action kind that cannot be
    // done; by default it goes to standard error.
    explicit WaylandDesktopActions(TurnOutputsOff turnOutputsOff, BusActionCalls::Report report = {});

    void perform(SystemAction action) override;
    std::string whyUnavailable() override;

private:
    // Why that action cannot be done in this session; empty when it can be tried.
    std::string whyNot(SystemAction action) const;
    void switchWorkspace(int step);

    TurnOutputsOff m_turnOutputsOff;
    BusActionCalls m_calls;
};

} // namespace tessil
