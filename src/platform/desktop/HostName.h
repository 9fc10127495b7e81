// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace tessil {

// The name people know this computer by: the pretty host name that the desktop's settings keep in
// machineInfoPath, else the kernel's host name, else "Computer".
std::string localHostName(const std::string& machineInfoPath = "/etc/machine-info");

// The value of PRETTY_HOSTNAME in the text of a machine-info file (shell-style KEY=value lines), with its
// quoting undone; empty when it has none.
std::string prettyHostName(std::string_view machineInfo);

} // namespace tessil
