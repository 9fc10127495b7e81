// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "input/EventService.h"
#include "platform/busactions/BusActionCalls.h"
#include "platform/x11/X11Connection.h"

#include <optional>
#include <string>

namespace tessil {

// The desktop-wide actions on an X11 session. The overview goes to the desktop shell over D-Bus (GNOME
// Shell, then KWin), else the Super key is pressed; workspaces change through an EWMH request to the window
// manager; locking asks logind, then the session's screen saver, then xdg-screensaver; the display is turned
// off through DPMS. D-Bus calls are asynchronous and each fallback runs from the event loop of the calling
// thread once the previous one has failed, so the caller never waits for a bus.
class X11DesktopActions final : public DesktopActions {
public:
    // `events` presses the Super key when no desktop shell answers; it must outlive this object, and a fallback
    // that comes due after this object is gone does nothing. report gets one line per action kind that cannot be
    // done; by default it goes to standard error.
    explicit X11DesktopActions(EventService& events, BusActionCalls::Report report = {});
    ~X11DesktopActions() override;

    void perform(SystemAction action) override;
    // Connects to the display to see what it offers.
    std::string whyUnavailable() override;

private:
    void showOverview(bool frontApplicationOnly);
    void switchWorkspace(int step);
    void turnDisplayOff();
    bool connected();
    bool hasDpms();

    EventService& m_events;
    BusActionCalls m_calls;
    std::optional<X11Display> m_display;
    std::string m_whyNoDisplay;
};

} // namespace tessil
