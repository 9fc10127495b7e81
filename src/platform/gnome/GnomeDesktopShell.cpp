// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeDesktopShell.h"

#include "platform/gnome/GnomeClipboard.h"
#include "platform/gnome/GnomeDesktopActions.h"
#include "platform/gnome/GnomeRunningApps.h"

namespace tessil {

std::unique_ptr<RunningApps> GnomeDesktopShell::windowList()
{
    return std::make_unique<GnomeRunningApps>();
}

std::unique_ptr<Clipboard> GnomeDesktopShell::clipboard()
{
    return std::make_unique<GnomeClipboard>();
}

std::unique_ptr<DesktopActions> GnomeDesktopShell::actions(const StackReach&)
{
    return std::make_unique<GnomeDesktopActions>();
}

std::unique_ptr<PasteBoard> GnomeDesktopShell::pasteBoard()
{
    return std::make_unique<GnomeClipboard>();
}

} // namespace tessil
