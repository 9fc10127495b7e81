// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessil {

// What the user asked of `tessil` on its command line.
struct CommandLine {
    enum class Command {
        serve,
        listPhones,
        forget,
        pairing, // show the pending pairing request
        status, // what the running instance serves and what it cannot
        approve,
        deny,
        help,
        version,
    };

    Command command = Command::serve;
    bool verbose = false; // debug lines too
    bool headless = false;
    // The listener's and the datagram receiver's ports; 0: the system chooses; absent: the setting's.
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> udpPort;
    std::optional<std::string> name; // the advertised name; absent: the host's name
    std::string forgetID; // with Command::forget, unless forgetAll
    bool forgetAll = false;
    // With Command::approve: the code the user compared, digits only; empty: whatever request is pending.
    std::string pairingCode;
    // With Command::status: as one JSON object rather than lines for a person.
    bool json = false;
};

// Parses the arguments after the program name. The error is one line, without the program's name.
Result<CommandLine, std::string> parseCommandLine(std::span<const std::string_view> arguments);

std::string usageText();

} // namespace tessil
