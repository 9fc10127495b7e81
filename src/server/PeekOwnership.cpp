// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/PeekOwnership.h"

#include "core/wire/Message.h"
#include "server/HandOff.h"
#include "server/PhoneTexts.h"

#include <algorithm>
#include <utility>

namespace tessil {

namespace {

    constexpr std::int64_t minPeekWidth = 640;
    constexpr std::int64_t maxPeekWidth = 3840;

    msg::PeekError peekError(std::string_view text)
    {
        return msg::PeekError { .value = std::string(text) };
    }

} // namespace

PeekOwnership::PeekOwnership(ScreenStreamer& screen, SessionLookup session, std::function<void()> deviceChanged)
    : m_screen(screen)
    , m_session(std::move(session))
    , m_deviceChanged(std::move(deviceChanged))
{ }

PeekOwnership::~PeekOwnership()
{
    if (m_viewer)
        m_screen.stop();
}

void PeekOwnership::start(SessionId id, std::int64_t maxWidth)
{
    if (m_viewer && *m_viewer != id) {
        // The phone whose peek is taken over gets no more pictures; it hears why.
        if (Session* previous = m_session(*m_viewer))
            previous->send(peekError(phoneText::peekStopped));
    }
    m_viewer = id;
    const int width = static_cast<int>(std::clamp(maxWidth, minPeekWidth, maxPeekWidth));
    if (m_starting) {
        // A start takes the capture thread a while: of the starts asked for meanwhile only the last is made, once
        // the one under way has answered.
        m_next = Request { .viewer = id, .width = width };
        return;
    }
    begin(id, width);
}

void PeekOwnership::begin(SessionId id, int width)
{
    m_starting = true;
    std::weak_ptr<bool> alive = m_alive;
    m_screen.setHandlers(
        [this, alive, id](Bytes packet, ScreenStreamer::Done done) {
            postToMain([this, alive, id, packet = std::move(packet), done = std::move(done)]() mutable {
                // Packets of a stream that another phone has taken over, or that is stopping, go nowhere.
                if (Session* viewer = alive.lock() && m_viewer == id ? m_session(id) : nullptr)
                    viewer->sendSealed(packet, std::move(done));
                else
                    done();
            });
        },
        [this, alive, id] {
            postToMain([this, alive, id] {
                if (!alive.lock() || m_viewer != id)
                    return;
                m_viewer.reset();
                m_next.reset();
                setDevice(std::nullopt);
                if (Session* viewer = m_session(id))
                    viewer->send(peekError(phoneText::peekStopped));
            });
        });
    m_screen.start(width, [this, alive, id](StreamStart result) {
        postToMain([this, alive, id, result] {
            if (alive.lock())
                started(id, result);
        });
    });
}

void PeekOwnership::started(SessionId id, StreamStart result)
{
    m_starting = false;
    if (result == StreamStart::started) {
        // A phone that has taken the peek over meanwhile is announced by its own start.
        if (Session* viewer = m_viewer == id ? m_session(id) : nullptr)
            setDevice(viewer->peer().deviceName);
        // The viewer was told meanwhile that the capture ended by itself: the new stream has no one to go to.
        if (!m_viewer)
            m_screen.stop();
    } else {
        // A phone that has taken the peek over meanwhile keeps it.
        if (m_viewer == id) {
            m_viewer.reset();
            m_next.reset();
            setDevice(std::nullopt);
        }
        if (Session* asker = m_session(id))
            asker->send(
                peekError(result == StreamStart::noPermission ? phoneText::peekNoPermission : phoneText::peekFailed));
    }
    // A start asked for by a phone that has stopped or left since is dropped with it.
    if (auto next = std::exchange(m_next, std::nullopt); next && m_viewer == next->viewer)
        begin(next->viewer, next->width);
}

void PeekOwnership::stop(SessionId id)
{
    if (m_viewer != id)
        return;
    m_viewer.reset();
    m_next.reset();
    m_screen.stop();
    setDevice(std::nullopt);
}

void PeekOwnership::setDevice(std::optional<std::string> device)
{
    if (device == m_device)
        return;
    m_device = std::move(device);
    m_deviceChanged();
}

} // namespace tessil
