// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mutter/MutterScreenStreamer.h"

#include "platform/mutter/MutterSession.h"

namespace tessil {

// Routes each screen stream request to one of two streamers, chosen by the session's state when
// the request comes. Only start() changes which one is remembered as running; stop and keyframe
// requests go to that one, so they still reach it if the session is refused in between.
MutterScreenStreamer::MutterScreenStreamer(std::shared_ptr<MutterSession> session, std::unique_ptr<ScreenStreamer> own,
    std::unique_ptr<ScreenStreamer> fallback)
    : m_session(std::move(session))
    , m_own(std::move(own))
    , m_fallback(std::move(fallback))
{ }

ScreenStreamer& MutterScreenStreamer::serving() const
{
    const auto state = m_session->snapshot().state;
    const bool fellBack = state == MutterSession::State::refused || state == MutterSession::State::skipped;
    return fellBack ? *m_fallback : *m_own;
}

void MutterScreenStreamer::setHandlers(PacketHandler onPacket, std::function<void()> onStopped)
{
    // Both get the handlers up front, since the choice falls only at start; the first call copies
    // them so that the second can move.
    m_own->setHandlers(onPacket, onStopped);
    m_fallback->setHandlers(std::move(onPacket), std::move(onStopped));
}

void MutterScreenStreamer::start(int maxWidth, std::function<void(StreamStart)> onStarted)
{
    auto& serving = this->serving();
    // The other may still run from before mutter refused: one stream at a time.
    if (m_started && m_started != &serving)
        m_started->stop();
    m_started = &serving;
    serving.start(maxWidth, std::move(onStarted));
}

void MutterScreenStreamer::stop()
{
    if (m_started)
        m_started->stop();
}

void MutterScreenStreamer::requestKeyframe()
{
    if (m_started)
        m_started->requestKeyframe();
}

std::string MutterScreenStreamer::whyUnavailable() const
{
    // Asks the one that would serve now, not the one started last.
    return serving().whyUnavailable();
}

} // namespace tessil
