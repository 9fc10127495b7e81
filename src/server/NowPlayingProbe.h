// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/wire/Message.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// Follows what the media players play. While started it reports each change of the playing track or its state
// through onUpdate (nothing, once nothing plays any more) and the cover art of each newly seen track through
// onArtwork, both on the main thread; after stop nothing is reported until the next start. start while
// running and stop while stopped do nothing. Every call is made on the main thread.
class NowPlayingProbe {
public:
    using UpdateHandler = std::function<void(const std::optional<NowPlaying>& playing)>;
    // key is the NowPlaying key of the track; jpeg the cover art.
    using ArtworkHandler = std::function<void(const std::string& key, const Bytes& jpeg)>;

    virtual ~NowPlayingProbe() = default;

    virtual void setHandlers(UpdateHandler onUpdate, ArtworkHandler onArtwork) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Moves the playing track to that position; nothing happens when no player is active.
    virtual void seek(double seconds) = 0;
    // Why no player can be followed in this build or session; empty when they can.
    virtual std::string whyUnavailable() const = 0;
    // The player names to follow first, in order, from the next look on; for a probe that chooses among players.
    virtual void setPreferredPlayers(std::vector<std::string> /*names*/) { }
};

} // namespace tessil
