// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/video/VideoAssembler.h"
#include "core/wire/Message.h"
#include "platform/ffmpeg/H264Decoder.h"
#include "remote/Failure.h"
#include "remote/PhoneLink.h"
#include "remote/RemoteCommandLine.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace tessil {

class PeekView;

// Watches the computer's screen on a welcomed connection: turns the peek on, decodes every packet that comes,
// writes a line per packet and, when asked, each picture as PNG or into a window, then turns the peek off and
// prints a summary. Ends after its time or its number of frames, when stopped, or when the computer stops it.
class PeekCommand {
public:
    using Done = std::function<void(std::optional<Failure>)>;

    PeekCommand(PhoneLink& link, PeekRequest request, std::chrono::milliseconds timeout, std::FILE* out, Done done);
    ~PeekCommand();

    void start();
    // Every message of the connection after welcome.
    void take(const Message& message);
    // Every screen packet of the connection.
    void packet(ByteView bytes);
    // Ends the peek as a normal end.
    void stop();

private:
    void decode(const VideoPacket& packet);
    void finish(std::optional<Failure> failure);
    std::int64_t elapsedMs() const;

    PhoneLink& m_link;
    PeekRequest m_request;
    std::chrono::milliseconds m_timeout;
    std::FILE* m_out;
    Done m_done;

    VideoAssembler m_assembler;
    H264Decoder m_decoder;
    std::unique_ptr<PeekView> m_view;
    QElapsedTimer m_clock;
    QTimer m_end;
    QTimer m_firstPacket;
    QTimer m_keyframes;
    std::int64_t m_packets = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_bytes = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_finished = false;
};

// "N frames in S s, B bytes/s, WxH": what a peek received.
std::string peekSummary(std::int64_t frames, std::int64_t bytes, std::int64_t milliseconds, int width, int height);

} // namespace tessil
