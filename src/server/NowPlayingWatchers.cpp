// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/NowPlayingWatchers.h"

#include "core/wire/Wire.h"

namespace tessil {

NowPlayingWatchers::NowPlayingWatchers(NowPlayingProbe& probe, SessionLookup session)
    : m_probe(probe)
    , m_session(std::move(session))
{ }

NowPlayingWatchers::~NowPlayingWatchers()
{
    if (!m_watchers.empty())
        m_probe.stop();
}

void NowPlayingWatchers::start()
{
    std::weak_ptr<bool> alive = m_alive;
    m_probe.setHandlers(
        [this, alive](const std::optional<NowPlaying>& playing) {
            if (alive.lock())
                send(msg::NowPlaying { .value = playing });
        },
        [this, alive](const std::string& key, const Bytes& jpeg) {
            if (alive.lock())
                send(msg::NowPlayingArt { .key = key, .jpeg = jpeg });
        });
}

void NowPlayingWatchers::watch(SessionId id, bool on)
{
    if (on)
        m_watchers.insert(id);
    else
        m_watchers.erase(id);
    if (m_watchers.empty())
        m_probe.stop();
    else
        m_probe.start();
}

void NowPlayingWatchers::send(const Message& message) const
{
    auto json = Wire::encode(message);
    if (!json)
        return;
    // Encoded once for all of them; in order of connection.
    for (SessionId id : m_watchers) {
        Session* session = m_session(id);
        if (session && session->peer().admitted() && !session->closed())
            session->sendEncoded(*json);
    }
}

} // namespace tessil
