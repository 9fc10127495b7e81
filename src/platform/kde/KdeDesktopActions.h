// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

class QDBusMessage;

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
    using Report = std::function<void(const std::string&)>;

    explicit KdeDesktopActions(Report report = {});
    ~KdeDesktopActions() override;

    void perform(SystemAction action) override;
    // The calls sent and not answered yet, the calls that follow from an answer included.
    int callsInFlight() const { return m_inFlight; }

private:
    void invokeShortcut(SystemAction action, const char* component, const char* shortcut, const std::string& what);
    void switchDesktop(int step);
    void lockScreen();
    // Sends the call; a failure is reported as `what` cannot be done, with the bus's reason. onDone gets the reply.
    void call(SystemAction action, bool systemBus, const QDBusMessage& message, const std::string& what,
        std::function<void(const QDBusMessage&)> onDone = {}, std::function<void()> onError = {});
    void unavailable(SystemAction action, const std::string& why);

    Report m_report;
    std::set<SystemAction> m_reported;
    int m_inFlight = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessil
