// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/NowPlayingProbe.h"

#include <vector>

namespace tessil {

// Counts the calls; reports what the test gives it, only while started.
class FakeNowPlayingProbe final : public NowPlayingProbe {
public:
    void setHandlers(UpdateHandler onUpdate, ArtworkHandler onArtwork) override
    {
        m_onUpdate = std::move(onUpdate);
        m_onArtwork = std::move(onArtwork);
    }
    // Repeated calls are all counted, while running only tells which of start() and stop() came
    // last.
    void start() override
    {
        ++starts;
        running = true;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }
    void seek(double seconds) override { seeks.push_back(seconds); }
    std::string whyUnavailable() const override { return {}; }

    // Dropped without a trace while stopped. While running, the handlers must have been set
    // before, as calling an empty std::function throws.
    void update(const std::optional<NowPlaying>& playing)
    {
        if (running)
            m_onUpdate(playing);
    }
    void artwork(const std::string& key, const Bytes& jpeg)
    {
        if (running)
            m_onArtwork(key, jpeg);
    }

    // Gates update() and artwork() alike; setHandlers() leaves it as it is, so handlers may be
    // replaced while running.
    bool running = false;
    int starts = 0;
    int stops = 0;
    std::vector<double> seeks;

private:
    UpdateHandler m_onUpdate;
    ArtworkHandler m_onArtwork;
};

} // namespace tessil
