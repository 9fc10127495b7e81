// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// What a media player says about the track it holds.
struct PlayerTrack {
    std::string app; // the player's own name for itself
    std::string title;
    std::string artist;
    std::string album;
    bool playing = false; // false: paused
    double position = 0; // whole seconds
    double duration = 0; // whole seconds, 0 when unknown
    std::string artUrl; // where its cover art is, empty when it has none
};

struct PlayerState {
    std::string id;
    std::optional<PlayerTrack> track; // absent when it holds no track or does not answer
};

// The media players of this session. Each call asks them afresh, returns within a bounded time even when a
// player hangs, and never starts a player that does not run.
class PlayerSource {
public:
    virtual ~PlayerSource() = default;

    // The running players, in the order in which they are preferred.
    virtual std::vector<PlayerState> players() = 0;
    // Moves the player's track to that second; nothing happens when the player has gone.
    virtual void seek(const std::string& id, std::int64_t seconds) = 0;
    // Why no player can be reached in this session; empty when they can.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
