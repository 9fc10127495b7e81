// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "core/wire/FastPacket.h"
#include "core/wire/Message.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

enum class CommandKind {
    discover,
    pair,
    info, // prints what an admitted phone is told first
    send, // fire-and-forget: the messages are sent, then the computer is asked for its clipboard to know they
          // were handled
    apps,
    icon,
    clipboardGet,
    nowPlaying,
    ping,
    wake,
    shell,
    peek,
};

// What a peek asks for and how long it runs.
struct PeekRequest {
    std::int64_t maxWidth = 1280;
    std::optional<std::chrono::milliseconds>
        duration; // --seconds; neither this nor frames: 5 seconds, or until the window closes
    std::optional<std::int64_t> frames;
    std::optional<std::chrono::milliseconds> keyframeEvery;
    std::string folder; // where the decoded frames go as PNG; empty: nowhere
    bool view = false;
};

// One command, as typed on the command line or as one line of a shell session.
struct RemoteCommand {
    CommandKind kind = CommandKind::send;
    std::string word; // the command word, for messages
    std::vector<Message> messages; // send: what goes out, in order
    std::optional<FastPacket> datagram; // send with --udp: the motion datagram in place of the messages
    bool json = false;
    bool watch = false;
    std::int64_t count = 10; // ping
    std::chrono::milliseconds interval { 0 }; // ping: the pause between one answer and the next ping
    std::chrono::milliseconds wait { 2000 }; // discover
    std::string appID; // icon
    std::string output; // icon: the file to write
    std::string mac; // wake
    std::string address = "255.255.255.255"; // wake
    std::uint16_t wakePort = 9;
    PeekRequest peek;
};

struct ConnectionOptions {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> to; // an advertised name
    std::optional<std::string> deviceName;
    std::optional<std::chrono::milliseconds> timeout;
};

struct Invocation {
    ConnectionOptions connection;
    RemoteCommand command;
    bool help = false;
    bool version = false;
};

// The program's arguments, without the program name. The error is one line naming the bad word.
[[nodiscard]] Result<Invocation, std::string> parseInvocation(std::span<const std::string> arguments);

// One line of a shell session: the same commands, without connection options and without the commands that
// make a connection of their own. A line of white space only gives nothing.
[[nodiscard]] Result<std::optional<RemoteCommand>, std::string> parseShellLine(std::string_view line);

// Splits a line into words as a POSIX shell does with quotes and backslashes (no expansions).
[[nodiscard]] Result<std::vector<std::string>, std::string> splitWords(std::string_view line);

std::string remoteUsageText();

} // namespace tessil
