// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "platform/busactions/BusActionCalls.h"

#include <functional>
#include <string>

namespace tessil {

// The desktop-wide actions on GNOME (Wayland), all through D-Bus: the overview (GNOME has one, for all windows and
// for the front application's) through Tessil's shell extension, else the shell's OverviewActive property; the
// previous or next workspace through the extension (the shell's Eval is closed to programs), clamped at the ends;
// locking through logind, then the shell's screen saver; the display off through mutter's DisplayConfig
// (PowerSaveMode), which the next input turns on again. An action this session cannot do is reported, once per
// kind, never skipped silently. Lives on the thread that performs, which runs a Qt event loop.
class GnomeDesktopActions final : public DesktopActions {
public:
    explicit GnomeDesktopActions(BusActionCalls::Report report = {});

    void perform(SystemAction action) override;
    // Asks the shell whether the extension answers, waiting for it a moment.
    std::string whyUnavailable() override;
    // The calls sent and not answered yet, the calls that follow from an answer included.
    int callsInFlight() const { return m_calls.inFlight(); }

private:
    void callExtension(
        SystemAction action, const QDBusMessage& message, const std::string& what, std::function<void()> onError = {});
    void showOverview(SystemAction action);
    void switchWorkspace(int step);
    void lockScreen();
    void turnDisplayOff();

    BusActionCalls m_calls;
};

} // namespace tessil
