// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tessil {

class WaylandEventService;

// The desktop-wide actions on a wlroots compositor. Workspaces change through sway's IPC (the socket SWAYSOCK
// names), clamped at the first and last workspace of the focused output; locking asks logind, then the
// session's screen saver; the display is turned off through the compositor's output power management, and the
// next input posted turns it on again. None of these compositors has an overview of windows. An action this
// session cannot do is reported, once per kind, on standard error (through report), never skipped silently.
class WaylandDesktopActions final : public DesktopActions {
public:
    using Report = std::function<void(const std::string&)>;

    // events turns the outputs off and on; it must outlive this object. report gets one line per action kind
    // that cannot be done; by default it goes to standard error.
    explicit WaylandDesktopActions(WaylandEventService& events, Report report = {});
    ~WaylandDesktopActions() override;

    void perform(SystemAction action) override;

    // Why an action cannot be done in this session; empty when it can be tried.
    std::string whyUnavailable(SystemAction action) const;

private:
    void switchWorkspace(int step);
    void lockScreen();
    void unavailable(SystemAction action, const std::string& why);

    WaylandEventService& m_events;
    Report m_report;
    std::set<SystemAction> m_reported;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessil
