// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "platform/busactions/BusActionCalls.h"

#include <string>

namespace tessil {

// The desktop-wide actions on KDE Plasma (Wayland), all through the session bus: the overview and the front
// application's windows through KWin's global shortcuts (kglobalaccel's "Overview" and "ExposeClass"), the
// virtual desktops through KWin's VirtualDesktopManager (clamped at the first and last desktop, as elsewhere),
// locking through logind then the session's screen saver (KScreenLocker), the display off through Plasma's power
// management shortcut ("Turn Off Screen" of powerdevil). An action this session cannot do is reported, once per
// kind, through report (standard error by default), never skipped silently. Lives on the thread that performs,
// which runs a Qt event loop: the calls are answered there.
class KdeDesktopActions final : public DesktopActions {
public:
    explicit KdeDesktopActions(BusActionCalls::Report report = {});

    void perform(SystemAction action) override;
    // Asks kglobalaccel for the shortcuts the actions invoke, waiting for it a moment.
    std::string whyUnavailable() override;
    // The calls sent and not answered yet, the calls that follow from an answer included.
    int callsInFlight() const { return m_calls.inFlight(); }

private:
    void invokeShortcut(SystemAction action, const char* component, const char* shortcut, const std::string& what);
    void switchDesktop(int step);
    void lockScreen();

    BusActionCalls m_calls;
};

} // namespace tessil
