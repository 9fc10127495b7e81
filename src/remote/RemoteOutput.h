// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

// How tessil-remote writes what the computer answered: lines for a person (tab-separated records, nothing that
// could steer a terminal), or JSON with --json.
class RemoteOutput {
public:
    explicit RemoteOutput(std::FILE* out);

    void line(const std::string& text);
    // What an admitted phone is told first: status, hostInfo and the running applications.
    void info(const std::optional<msg::Status>& status, const std::optional<msg::HostInfo>& hostInfo,
        const std::optional<msg::Apps>& running, bool json);
    void apps(const std::optional<msg::Apps>& running, bool json);
    void clipboard(const std::string& text);
    // One line for the track, written out at once; false when it could not be written.
    [[nodiscard]] bool nowPlaying(const std::optional<NowPlaying>& track);

private:
    std::FILE* m_out;
};

// "N sent, M answered: min X ms, median Y ms, p99 Z ms"; the figures of the answered ones, in milliseconds.
std::string pingSummary(std::int64_t sent, std::vector<double> times);

// The one line of a track: "TITLE — ARTIST (ALBUM) M:SS/M:SS playing|paused [APP]", or "nothing playing".
std::string nowPlayingLine(const std::optional<NowPlaying>& track);

// Clipboard text as shown on a terminal: its lines and tabs kept, everything else that could steer the
// terminal (escape sequences, other controls, bidirectional overrides, malformed bytes) taken out.
std::string clipboardForTerminal(std::string_view text);

} // namespace tessil
