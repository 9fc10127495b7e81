// SPDX-License-Identifier: GPL-3.0-or-later
#include "nowplaying/MediaPlayerProbe.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessil {

// Polls the media players on a timer and reports the followed track and its cover art to the
// handlers. Each poll() asks the source, and the answer goes to take(), which picks a player,
// reports a change and may start loading art. A seek() adds extra polls, which followSeek()
// repeats until the position fits. The handlers belong in place before start(), which polls at
// once. Late answers are recognised by the run token, which stop() lets expire.
MediaPlayerProbe::MediaPlayerProbe(PlayerSource& players, CoverArtSource& art, std::chrono::milliseconds interval)
    : m_players(players)
    , m_art(art)
    , m_interval(interval)
{ }

MediaPlayerProbe::~MediaPlayerProbe() = default;

void MediaPlayerProbe::setHandlers(UpdateHandler onUpdate, ArtworkHandler onArtwork)
{
    m_onUpdate = std::move(onUpdate);
    m_onArtwork = std::move(onArtwork);
}

void MediaPlayerProbe::start()
{
    if (m_timer)
        return;
    // Forgetting the last report makes a new run send the current track and its art again, even if
    // nothing changed in between.
    m_lastKey.reset();
    m_lastSent.reset();
    m_run = std::make_shared<int>();
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(m_interval);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { poll(); });
    poll();
    // A handler called by that poll may have stopped the probe already.
    if (m_timer)
        m_timer->start();
}

void MediaPlayerProbe::stop()
{
    m_timer.reset();
    m_run.reset();
    // The answer to an open poll is dropped once the run has ended and would never clear this
    // flag, leaving the next run unable to ask.
    m_polling = false;
    m_seekTarget.reset();
}

void MediaPlayerProbe::seek(double seconds)
{
    // The chosen player is kept across stop(), so a stopped probe can still seek it.
    if (!m_activePlayer || std::isnan(seconds))
        return;
    // Cut to whole seconds without overflowing: a target past what 64 bits hold is the end of any track.
    double whole = std::floor(std::max(seconds, 0.0));
    constexpr double limit = 9.2e18;
    std::int64_t target = whole >= limit ? std::numeric_limits<std::int64_t>::max() : std::int64_t(whole);
    std::weak_ptr<int> run = m_run;
    m_players.seek(*m_activePlayer, target, [this, run, target] {
        // Stopped, the probe reports nothing; the next start asks the players anyway.
        if (!run.expired() && m_timer) {
            m_seekTarget = double(target);
            m_seekChecks = 0;
            // An answer still on its way may hold the position from before the seek, so a fresh
            // poll must not wait for it.
            m_polling = false;
            poll();
        }
    });
}

std::string MediaPlayerProbe::whyUnavailable() const
{
    return m_players.whyUnavailable();
}

void MediaPlayerProbe::poll()
{
    if (m_polling)
        return;
    // Set before asking, because the answer may arrive before players() returns and has to find
    // the flag to clear it.
    m_polling = true;
    std::weak_ptr<int> run = m_run;
    m_players.players([this, run](std::vector<PlayerState> players) {
        if (run.expired())
            return;
        m_polling = false;
        take(players);
    });
}

void MediaPlayerProbe::take(const std::vector<PlayerState>& players)
{
    // With A paused, B playing and C playing, B is chosen; with only A and C, both paused, it is
    // A.
    const PlayerState* chosen = nullptr;
    for (const auto& player : players) {
        if (!player.track)
            continue;
        if (player.track->playing) {
            chosen = &player;
            break;
        }
        if (!chosen)
            chosen = &player;
    }

    std::optional<NowPlaying> current;
    if (chosen) {
        m_activePlayer = chosen->id;
        const auto& track = *chosen->track;
        // The key leaves out position and play state, so pausing or seeking does not count as a
        // new track.
        current = NowPlaying {
            .key = track.app + "|" + track.title + "|" + track.artist + "|" + track.album,
            .app = track.app,
            .title = track.title,
            .artist = track.artist,
            .album = track.album,
            .playing = track.playing,
            .position = track.position,
            .duration = track.duration,
        };
    } else {
        m_activePlayer.reset();
    }
    // Comes before the comparison below: a player that has not moved yet gives an unchanged state,
    // and the next check must still be scheduled.
    followSeek(chosen);

    // Two empty values are equal, so a run that begins without a track reports nothing until one
    // appears.
    if (current == m_lastSent)
        return;
    m_lastSent = current;
    if (m_onUpdate)
        m_onUpdate(current);

    if (!current || current->key == m_lastKey)
        return;
    m_lastKey = current->key;
    const auto& artUrl = chosen->track->artUrl;
    if (artUrl.empty())
        return;
    std::weak_ptr<int> run = m_run;
    // The key travels with the request, so art that arrives after a track change is still
    // delivered under its own track.
    m_art.load(artUrl, [this, run, key = current->key](std::optional<Bytes> jpeg) {
        if (jpeg && !run.expired() && m_onArtwork)
            m_onArtwork(key, *jpeg);
    });
}

void MediaPlayerProbe::followSeek(const PlayerState* chosen)
{
    if (!m_seekTarget || !m_timer)
        return;
    constexpr int maxChecks = 10;
    constexpr auto checkInterval = std::chrono::milliseconds(50);
    // A target past the end leaves the player at the end; a playing track has moved on a little since.
    bool reached = true;
    if (chosen && chosen->track) {
        const auto& track = *chosen->track;
        // A seek to 500 in a track of 240 seconds expects 240, and a position from 238 to 242
        // counts as reached. Without a chosen track there is nothing to wait for and following
        // ends.
        double expected = track.duration > 0 ? std::min(*m_seekTarget, track.duration) : *m_seekTarget;
        reached = std::abs(track.position - expected) <= 2;
    }
    if (reached || ++m_seekChecks > maxChecks) {
        m_seekTarget.reset();
        return;
    }
    // The timer is the context object, so stopping the probe also cancels a check still pending.
    QTimer::singleShot(checkInterval, m_timer.get(), [this] { poll(); });
}

} // namespace tessil
