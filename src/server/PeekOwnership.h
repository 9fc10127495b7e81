// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/ScreenStreamer.h"
#include "server/Session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessil {

// Which phone the screen peek streams to. One phone at a time: a phone that asks takes the peek over, and the one
// it is taken from hears that it stopped. Starts are made one at a time, so a burst of requests costs no more than
// two. Main thread only.
class PeekOwnership {
public:
    // deviceChanged: the name of the phone whose peek streams changed.
    PeekOwnership(ScreenStreamer& screen, SessionLookup session, std::function<void()> deviceChanged);
    // Stops a peek that runs.
    ~PeekOwnership();

    PeekOwnership(const PeekOwnership&) = delete;
    PeekOwnership& operator=(const PeekOwnership&) = delete;

    // The phone asked to peek with pictures at most this wide.
    void start(SessionId id, std::int64_t maxWidth);
    // The phone stopped its peek, or left; nothing when it is not the viewer.
    void stop(SessionId id);

    // The name of the phone whose peek is streaming; absent while none is.
    const std::optional<std::string>& device() const { return m_device; }

private:
    void begin(SessionId id, int width);
    void started(SessionId id, StreamStart result);
    void setDevice(std::optional<std::string> device);

    ScreenStreamer& m_screen;
    SessionLookup m_session;
    std::function<void()> m_deviceChanged;
    std::optional<SessionId> m_viewer;
    std::optional<std::string> m_device;
    // Whether the streamer has a start to answer; the start asked for while it has, always the viewer's.
    struct Request {
        SessionId viewer = 0;
        int width = 0;
    };
    bool m_starting = false;
    std::optional<Request> m_next;
    // Answers of the streamer, posted from its threads, find this gone once the ownership is.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessil
