// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "platform/portal/PasteBoard.h"
#include "server/Clipboard.h"
#include "server/RunningApps.h"

#include <memory>

namespace tessil {

// The services of a GNOME Wayland session that do not go through the desktop portal's session.
std::unique_ptr<RunningApps> makeGnomeRunningApps();
std::unique_ptr<Clipboard> makeGnomeClipboard();
// What the portal's input pastes through: the same clipboard, made on the input thread.
std::unique_ptr<PasteBoard> makeGnomePasteBoard();
// On the input thread, which runs a Qt event loop.
std::unique_ptr<DesktopActions> makeGnomeDesktopActions();

} // namespace tessil
