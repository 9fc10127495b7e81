// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/cli/CommandLine.h"

namespace tessil {

// Serves phones until SIGINT or SIGTERM, asking about pairing on the terminal, with status lines on
// standard output; or, when this user's instance already runs, asks it to show its status and returns.
// Makes the application object itself (none may exist yet): a GUI application on the X display when one
// can be reached, so that the clipboard is there, else a core one. Headless either way: it opens no window.
// Returns the exit status: stateUnreadableStatus when the host's state cannot be read (nothing is served or
// changed then).
inline constexpr int stateUnreadableStatus = 3;
int runServeCommand(const CommandLine& commandLine, const char* programPath);

} // namespace tessil
