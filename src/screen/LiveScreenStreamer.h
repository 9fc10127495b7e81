// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screen/ScreenCapture.h"
#include "screen/VideoEncoder.h"
#include "server/ScreenStreamer.h"

#include <chrono>
#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace tessil {

class SerialQueue;

// Streams the main display on its own thread, "app.tessil.screen": at most 30 pictures a second, only when the
// screen or the pointer changed, each encoded as H.264 and sent as a video packet. The screen is looked at on a
// 30 Hz tick; where the capture tells of changes, a change to a screen that has been still for a tick is taken at
// once, and the tick starts again from there. While three packets wait for
// their done, pictures are not even taken. A key frame the viewer asks for comes with the next picture that
// passes, taken even from a still screen.
//
// Threads: onStarted, the packet handler and the stop handler all run on the capture thread; a packet's done may
// be called on any thread, also after the streamer is gone.
class LiveScreenStreamer final : public ScreenStreamer {
public:
    static constexpr int maxInFlight = 3;
    static constexpr int bitrate = 6'000'000;
    static constexpr int framesPerSecond = 30;

    LiveScreenStreamer(ScreenCaptureFactory makeCapture, VideoEncoderFactory makeEncoder);
    // Ends a capture that still runs; the handlers are not called again.
    ~LiveScreenStreamer() override;

    void setHandlers(PacketHandler onPacket, std::function<void()> onStopped) override;
    void start(int maxWidth, std::function<void(StreamStart)> onStarted) override;
    void stop() override;
    void requestKeyframe() override;
    std::string whyUnavailable() const override { return {}; }

private:
    // Everything below runs on the queue.
    StreamStart begin(int maxWidth);
    void end();
    void tick(std::uint64_t run, std::uint64_t generation);
    void scheduleTick(std::uint64_t run);
    void changeSeen();
    void deliver(VideoEncoder::Frame frame, std::uint16_t cursorX, std::uint16_t cursorY);

    ScreenCaptureFactory m_makeCapture;
    VideoEncoderFactory m_makeEncoder;
    // Shared with the done callbacks, which may outlive the streamer: once stopped, the queue drops their work.
    std::shared_ptr<SerialQueue> m_queue;

    // Owned by the queue's thread.
    PacketHandler m_onPacket;
    std::function<void()> m_onStopped;
    std::unique_ptr<ScreenCapture> m_capture;
    std::unique_ptr<VideoEncoder> m_encoder;
    CaptureArea m_area;
    bool m_needKey = true;
    int m_inFlight = 0;
    // Counts the runs, so that the ticks and dones of an earlier one do nothing.
    std::uint64_t m_run = 0;
    std::chrono::steady_clock::time_point m_nextTick;
    // A tick taken early leaves the one already scheduled behind: only the latest generation's tick runs.
    std::uint64_t m_tickGeneration = 0;
    std::chrono::steady_clock::time_point m_lastPicture;
    std::unique_ptr<QSocketNotifier> m_changes;
};

} // namespace tessil
