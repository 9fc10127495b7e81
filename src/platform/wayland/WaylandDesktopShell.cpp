// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandDesktopShell.h"

#include "platform/none/NoneBackends.h"
#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandRunningApps.h"

namespace tessil {

// Makes a new backend, owned by the caller, at each call: wlroots-based ones for windows and the
// clipboard, and for actions a NoneDesktopActions given the reason stored here, which is copied so
// that later calls still have it.
WaylandDesktopShell::WaylandDesktopShell(std::string whyNoActions)
    : m_whyNoActions(std::move(whyNoActions))
{ }

std::unique_ptr<RunningApps> WaylandDesktopShell::windowList()
{
    return std::make_unique<WaylandRunningApps>();
}

std::unique_ptr<Clipboard> WaylandDesktopShell::clipboard()
{
    return std::make_unique<WaylandClipboard>();
}

std::unique_ptr<DesktopActions> WaylandDesktopShell::actions(const StackReach&)
{
    return std::make_unique<NoneDesktopActions>(m_whyNoActions);
}

} // namespace tessil
