// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeBackends.h"

#include "platform/gnome/GnomeClipboard.h"
#include "platform/gnome/GnomeDesktopActions.h"
#include "platform/gnome/GnomeRunningApps.h"

namespace tessil {

std::unique_ptr<RunningApps> makeGnomeRunningApps()
{
    return std::make_unique<GnomeRunningApps>();
}

std::unique_ptr<Clipboard> makeGnomeClipboard()
{
    return std::make_unique<GnomeClipboard>();
}

std::unique_ptr<PasteBoard> makeGnomePasteBoard()
{
    return std::make_unique<GnomeClipboard>();
}

std::unique_ptr<DesktopActions> makeGnomeDesktopActions()
{
    return std::make_unique<GnomeDesktopActions>();
}

} // namespace tessil
