// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/SwayDesktopShell.h"

#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandDesktopActions.h"
#include "platform/wayland/WaylandRunningApps.h"

namespace tessil {

std::unique_ptr<RunningApps> SwayDesktopShell::windowList()
{
    return std::make_unique<WaylandRunningApps>();
}

std::unique_ptr<Clipboard> SwayDesktopShell::clipboard()
{
    return std::make_unique<WaylandClipboard>();
}

std::unique_ptr<DesktopActions> SwayDesktopShell::actions(const StackReach& stack)
{
    auto turnOutputsOff = stack.turnOutputsOff;
    if (!turnOutputsOff)
        turnOutputsOff = [] {
            return std::string("the display cannot be turned off: input does not go through the "
                               "compositor's own protocols");
        };
    return std::make_unique<WaylandDesktopActions>(std::move(turnOutputsOff));
}

} // namespace tessil
