// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/DesktopShell.h"

#include <string>

namespace tessil {

// A Wayland desktop Tessil knows no way of its own for: the window list and the clipboard through the wlroots
// protocols, which name what the compositor lacks; no desktop actions.
class WaylandDesktopShell final : public DesktopShell {
public:
    // whyNoActions: the status's line for the desktop actions.
    explicit WaylandDesktopShell(std::string whyNoActions);

    std::unique_ptr<RunningApps> windowList() override;
    std::unique_ptr<Clipboard> clipboard() override;
    std::unique_ptr<DesktopActions> actions(const StackReach& stack) override;

private:
    std::string m_whyNoActions;
};

} // namespace tessil
