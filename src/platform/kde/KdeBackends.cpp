// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kde/KdeBackends.h"

#include "platform/kde/KdeDesktopActions.h"
#include "platform/kde/KdeRunningApps.h"
#include "platform/wayland/WaylandClipboard.h"

namespace tessil {

// Creates KDE's running applications, clipboard and desktop actions behind their general
// interfaces, a new object at each call, owned by the caller; the clipboard is the Wayland one.
std::unique_ptr<RunningApps> makeKdeRunningApps()
{
    return std::make_unique<KdeRunningApps>();
}

std::unique_ptr<Clipboard> makeKdeClipboard()
{
    return std::make_unique<WaylandClipboard>();
}

std::unique_ptr<DesktopActions> makeKdeDesktopActions()
{
    return std::make_unique<KdeDesktopActions>();
}

} // namespace tessil
