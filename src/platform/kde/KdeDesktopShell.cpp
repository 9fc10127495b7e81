// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kde/KdeDesktopShell.h"

#include "platform/kde/KdeDesktopActions.h"
#include "platform/kde/KdeRunningApps.h"
#include "platform/wayland/WaylandClipboard.h"

namespace tessil {

std::unique_ptr<RunningApps> KdeDesktopShell::windowList()
{
    return std::make_unique<KdeRunningApps>();
}

std::unique_ptr<Clipboard> KdeDesktopShell::clipboard()
{
    return std::make_unique<WaylandClipboard>();
}

std::unique_ptr<DesktopActions> KdeDesktopShell::actions(const StackReach&)
{
    return std::make_unique<KdeDesktopActions>();
}

} // namespace tessil
