// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "server/Clipboard.h"
#include "server/RunningApps.h"

#include <memory>

namespace tessil {

// The services of a KDE Plasma Wayland session that do not go through the desktop portal.
std::unique_ptr<RunningApps> makeKdeRunningApps();
// KWin offers wlroots' data control: the clipboard of the wlroots compositors works as it is.
std::unique_ptr<Clipboard> makeKdeClipboard();
// On the input thread, which runs a Qt event loop.
std::unique_ptr<DesktopActions> makeKdeDesktopActions();

} // namespace tessil
