// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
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

// The media players of this session. Each call asks them afresh and returns at once; its answer comes on the
// main thread within a bounded time even when a player hangs (possibly before the call returns), and never
// once the source is gone. A player that does not run is never started by asking it.
class PlayerSource {
public:
    using PlayersHandler = std::function<void(std::vector<PlayerState> players)>;

    virtual ~PlayerSource() = default;

    // The running players, in the order in which they are preferred.
    virtual void players(PlayersHandler done) = 0;
    // Moves the player's track to that second; nothing happens when the player has gone. done comes once the
    // player has answered or given up, so that a question asked after it sees the new position.
    virtual void seek(const std::string& id, std::int64_t seconds, std::function<void()> done) = 0;
    // Why no player can be reached in this session; empty when they can.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
