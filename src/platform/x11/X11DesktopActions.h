// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "input/EventService.h"
#include "platform/x11/X11Connection.h"

#include <memory>
#include <optional>

namespace tessil {

// The desktop-wide actions on an X11 session. The overview goes to the desktop shell over D-Bus (GNOME
// Shell, then KWin), else the Super key is pressed; workspaces change through an EWMH request to the window
// manager; locking asks logind, then the session's screen saver, then xdg-screensaver; the display is turned
// off through DPMS. D-Bus calls are asynchronous and each fallback runs from the event loop of the calling
// thread once the previous one has failed, so the caller never waits for a bus.
class X11DesktopActions final : public DesktopActions {
public:
    // `events` presses the Super key when no desktop shell answers; it must outlive this object's
    // calls, and a fallback that comes due after this object is gone does nothing.
    explicit X11DesktopActions(EventService& events);
    ~X11DesktopActions() override;

    void perform(SystemAction action) override;

private:
    struct Shared;

    void showOverview(bool frontApplicationOnly);
    void switchWorkspace(int step);
    void lockScreen();
    void turnDisplayOff();
    bool connected();

    std::shared_ptr<Shared> m_shared;
    std::optional<X11Display> m_display;
};

} // namespace tessil
