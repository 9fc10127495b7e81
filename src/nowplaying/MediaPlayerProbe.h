// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "nowplaying/CoverArtSource.h"
#include "nowplaying/PlayerSource.h"
#include "server/NowPlayingProbe.h"

#include <chrono>
#include <memory>

class QTimer;

namespace tessil {

// Asks the players once at start and then every interval. The first player whose track plays is followed,
// failing that the first one with a paused track. A playing track is reported once per poll, since its
// position moves; a paused one only when something about it changes. Cover art is looked for once per new
// track key in a run: a track that comes back after an absence keeps its key and gets none again.
class MediaPlayerProbe final : public NowPlayingProbe {
public:
    MediaPlayerProbe(
        PlayerSource& players, CoverArtSource& art, std::chrono::milliseconds interval = std::chrono::seconds(1));
    ~MediaPlayerProbe() override;

    void setHandlers(UpdateHandler onUpdate, ArtworkHandler onArtwork) override;
    void start() override;
    void stop() override;
    // Seeks the player chosen by the last poll to the whole second below the target (0 at least); a target
    // that is not a number is ignored. While running, the players are asked again once the player has answered,
    // and again shortly after while the position it reports has not reached the target yet (a player may answer
    // before it has moved), until it has or a few tries have passed; the regular polls go on as before.
    void seek(double seconds) override;
    std::string whyUnavailable() const override;

private:
    void poll();
    void take(const std::vector<PlayerState>& players);
    void followSeek(const PlayerState* chosen);

    PlayerSource& m_players;
    CoverArtSource& m_art;
    std::chrono::milliseconds m_interval;
    UpdateHandler m_onUpdate;
    ArtworkHandler m_onArtwork;
    std::unique_ptr<QTimer> m_timer; // present exactly while running
    std::optional<std::string> m_lastKey;
    std::optional<NowPlaying> m_lastSent;
    std::optional<std::string> m_activePlayer;
    // Answers and cover art still on their way when their run ends are dropped: each run has a token of its own.
    std::shared_ptr<int> m_run;
    // A poll whose answer has not come yet; the next tick waits for it rather than asking again.
    bool m_polling = false;
    // The position a seek asked for, while the players are asked again until the chosen one reports it.
    std::optional<double> m_seekTarget;
    int m_seekChecks = 0;
};

} // namespace tessil
