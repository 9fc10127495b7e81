// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessil {

// The exit statuses of tessil-remote; scripts tell the failures apart by them.
enum class ExitCode : int {
    success = 0,
    failure = 1,
    usage = 2,
    hostNotFound = 3,
    unreachable = 4, // connection refused or the network cannot reach the computer
    refused = 5, // a reject line or a denied message
    pairingCancelled = 6,
    timeout = 7,
    notPaired = 8,
};

// Why a command or a connection ended badly: the status to exit with and one line for the person.
struct Failure {
    ExitCode code = ExitCode::failure;
    std::string text;
};

} // namespace tessil
