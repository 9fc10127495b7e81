// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"
#include "server/NowPlayingProbe.h"
#include "server/Session.h"

#include <memory>
#include <set>

namespace tessil {

// The phones that watch what plays: the probe runs while at least one does, and what it reports goes to each of
// them that is admitted. Main thread only.
class NowPlayingWatchers {
public:
    NowPlayingWatchers(NowPlayingProbe& probe, SessionLookup session);
    // Stops the probe when it runs.
    ~NowPlayingWatchers();

    NowPlayingWatchers(const NowPlayingWatchers&) = delete;
    NowPlayingWatchers& operator=(const NowPlayingWatchers&) = delete;

    // Takes the probe's reports from now on.
    void start();
    // The phone starts or stops watching; one that leaves stops.
    void watch(SessionId id, bool on);

private:
    void send(const Message& message) const;

    NowPlayingProbe& m_probe;
    SessionLookup m_session;
    std::set<SessionId> m_watchers;
    // Reports find this gone once the watchers are.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessil
