// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <functional>
#include <string>

namespace tessil {

enum class StreamStart {
    started,
    // This program may not record the screen; the user can grant it.
    noPermission,
    noDisplay,
    // Any other reason.
    failed,
};

// Captures the screen and encodes it as video packets. start returns at once and reports its outcome once
// through onStarted, on any thread; from a successful start every packet goes to the packet handler on the
// capture thread, which calls the packet's done exactly once, when it has been sent or given up, so that the
// streamer can bound the packets in flight. The stop handler is called, on any thread, when the capture ends by
// itself. stop returns at once and never fails; no packet follows once the capture has ended. Handlers given
// while a capture runs apply to the packets handed out after the call. Every call is made on the main thread.
// A packet's done may be called on any thread, also after the capture has ended or the streamer is gone.
class ScreenStreamer {
public:
    using Done = std::function<void()>;
    using PacketHandler = std::function<void(Bytes packet, Done done)>;

    virtual ~ScreenStreamer() = default;

    virtual void setHandlers(PacketHandler onPacket, std::function<void()> onStopped) = 0;
    // maxWidth: the widest picture, in pixels.
    virtual void start(int maxWidth, std::function<void(StreamStart)> onStarted) = 0;
    virtual void stop() = 0;
    // The next picture is encoded as a key frame.
    virtual void requestKeyframe() = 0;
    // Why the screen cannot be shared in this build or session; empty when it can.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
