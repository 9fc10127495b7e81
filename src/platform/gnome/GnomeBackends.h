// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "server/Clipboard.h"
#include "server/RunningApps.h"

#include <memory>

namespace tessil {

// The services of a GNOME Wayland session that do not go through the desktop portal's session.
std::unique_ptr<RunningApps> makeGnomeRunningApps();
std::unique_ptr<Clipboard> makeGnomeClipboard();
// On the input thread, which runs a Qt event loop.
std::unique_ptr<DesktopActions> makeGnomeDesktopActions();

} // namespace tessil
