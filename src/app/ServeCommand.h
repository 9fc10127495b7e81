// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CommandLine.h"

namespace tessil {

// Serves phones until SIGINT or SIGTERM, asking about pairing on the terminal, with status lines on
// standard output; or, when this user's instance already runs, asks it to show its status and returns.
// Needs the application object. Returns the exit status.
int runServeCommand(const CommandLine& commandLine);

} // namespace tessil
