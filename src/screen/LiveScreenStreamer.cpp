// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/LiveScreenStreamer.h"

#include "core/video/VideoPacket.h"
#include "platform/report/Report.h"
#include "screen/CaptureGeometry.h"
#include "server/SerialQueue.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>

namespace tessil {

namespace {

    // Runs a loop of capture, encoding and sending on one serial queue. The public calls only post
    // work there, so the private methods share the run's state without locks. begin opens a
    // capture and an encoder; after that a tick grabs, encodes, delivers and schedules its
    // successor, and a change notification can cut in with a tick of its own. Queued work carries
    // the run number, which end raises so that leftovers of an earlier run lapse; ticks also carry
    // a generation, which keeps a single chain of them alive.
    constexpr auto frameInterval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / LiveScreenStreamer::framesPerSecond));

} // namespace

LiveScreenStreamer::LiveScreenStreamer(ScreenCaptureFactory makeCapture, VideoEncoderFactory makeEncoder)
    : m_makeCapture(std::move(makeCapture))
    , m_makeEncoder(std::move(makeEncoder))
    , m_queue(std::make_shared<SerialQueue>(QStringLiteral("app.tessil.screen")))
{ }

LiveScreenStreamer::~LiveScreenStreamer()
{
    // The capture and its connection are closed on the thread that used them.
    m_queue->stop([this] { end(); });
}

void LiveScreenStreamer::setHandlers(PacketHandler onPacket, std::function<void()> onStopped)
{
    m_queue->post([this, onPacket = std::move(onPacket), onStopped = std::move(onStopped)]() mutable {
        m_onPacket = std::move(onPacket);
        m_onStopped = std::move(onStopped);
    });
}

void LiveScreenStreamer::start(int maxWidth, std::function<void(StreamStart)> onStarted)
{
    m_queue->post([this, maxWidth, onStarted = std::move(onStarted)] {
        const StreamStart result = begin(maxWidth);
        // The result is told before the first tick, so it comes ahead of the run's first packet.
        if (onStarted)
            onStarted(result);
        if (result == StreamStart::started)
            tick(m_run, m_tickGeneration);
    });
}

void LiveScreenStreamer::stop()
{
    m_queue->post([this] { end(); });
}

void LiveScreenStreamer::requestKeyframe()
{
    // The flag stays set until a picture is encoded, so several requests before then are met by
    // one key frame.
    m_queue->post([this] { m_needKey = true; });
}

StreamStart LiveScreenStreamer::begin(int maxWidth)
{
    // A start during a run replaces it without calling onStopped. If this start then fails, the
    // streamer stays stopped.
    end();
    auto capture = m_makeCapture();
    if (!capture)
        return StreamStart::failed;
    auto area = capture->open();
    if (!area)
        return area.error() == CaptureFailure::noDisplay ? StreamStart::noDisplay : StreamStart::failed;
    const PictureSize size = captureSize(*area, maxWidth);
    if (size.width < 2 || size.height < 2)
        return StreamStart::noDisplay;
    // The encoder is made while the capture sets up its buffers: both take time before the first picture.
    auto pendingEncoder = std::async(std::launch::async, [&makeEncoder = m_makeEncoder, size] {
        return makeEncoder(size.width, size.height, bitrate, framesPerSecond);
    });
    capture->setOutputSize(size.width, size.height);
    // Waits for the task, which holds a reference to m_makeEncoder, so nothing of it is left
    // running when begin returns.
    auto encoder = pendingEncoder.get();
    if (!encoder) {
        report::error("Screen peek: the H.264 encoder for " + std::to_string(size.width) + "x"
                + std::to_string(size.height) + " cannot start: " + encoder.error().text + " ("
                + std::to_string(encoder.error().code) + ")",
            reportScreen());
        return StreamStart::failed;
    }
    // The members are set only once both parts exist: after a failed start m_capture is null,
    // which tick and changeSeen take as not running.
    m_capture = std::move(capture);
    m_encoder = std::move(*encoder);
    if (const int descriptor = m_capture->changeDescriptor(); descriptor >= 0) {
        m_changes = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(m_changes.get(), &QSocketNotifier::activated, m_changes.get(), [this] { changeSeen(); });
    }
    m_area = *area;
    // A new encoder begins a new stream, which a decoder can enter only at a key frame.
    m_needKey = true;
    // Packets of an earlier run are forgotten here, because their dones carry the old run number
    // and will not be counted down.
    m_inFlight = 0;
    ++m_run;
    m_nextTick = std::chrono::steady_clock::now();
    return StreamStart::started;
}

void LiveScreenStreamer::end()
{
    // The notifier goes first, while the capture whose descriptor it watches still exists.
    m_changes.reset();
    m_capture.reset();
    m_encoder.reset();
    // Ticks still queued for the run that ended find a newer run number.
    ++m_run;
}

void LiveScreenStreamer::scheduleTick(std::uint64_t run)
{
    const auto now = std::chrono::steady_clock::now();
    // Reckoned from the last due time, so the work's duration and the rounding below do not add
    // up. Due at 0 and finished at 10 ms, the next is due at 33.3 and waits 24 ms. Finished at 50
    // ms, it is due at once, and the missed tick is not made up for.
    m_nextTick = std::max(m_nextTick + frameInterval, now);
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(m_nextTick - now);
    m_queue->postAfter(delay, [this, run, generation = m_tickGeneration] { tick(run, generation); });
}

void LiveScreenStreamer::changeSeen()
{
    // Asked before the checks below because it also reads what arrived on the descriptor; left
    // unread, that would wake the notifier again at once.
    if (!m_capture || !m_capture->changedSinceGrab())
        return;
    // A screen that changes on every tick is left to the tick, which keeps to 30 pictures a second.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastPicture < frameInterval || m_inFlight >= maxInFlight)
        return;
    m_nextTick = now;
    // The raised generation makes the tick already queued return without a successor. Otherwise
    // two chains would run side by side.
    tick(m_run, ++m_tickGeneration);
}

void LiveScreenStreamer::tick(std::uint64_t run, std::uint64_t generation)
{
    if (run != m_run || generation != m_tickGeneration || !m_capture)
        return;
    // Behind the network: the picture is not even taken, and a key frame asked for waits for the next one.
    if (m_inFlight >= maxInFlight) {
        // A done only lowers the count and does not wake the loop, so the ticks must go on to
        // notice it.
        scheduleTick(run);
        return;
    }
    const ScreenCapture::Grab grab = m_capture->grab(m_needKey);
    if (grab.status == ScreenCapture::Grab::Status::ended) {
        // Closed before the handler hears of it, and no tick is scheduled. A start called from the
        // handler is queued behind this task.
        end();
        if (m_onStopped)
            m_onStopped();
        return;
    }
    if (grab.status == ScreenCapture::Grab::Status::picture && grab.picture) {
        // Set only when a picture was taken, so that after a still spell changeSeen may act at
        // once.
        m_lastPicture = std::chrono::steady_clock::now();
        const auto cursorX = cursorFraction(grab.pointerX, m_area.x, m_area.width);
        const auto cursorY = cursorFraction(grab.pointerY, m_area.y, m_area.height);
        // Cleared before encoding, because deliver runs inside encode and may set it again;
        // clearing it afterwards would lose that.
        const bool forceKey = std::exchange(m_needKey, false);
        bool keyMade = false;
        m_encoder->encode(*grab.picture, forceKey, [&](VideoEncoder::Frame frame) {
            keyMade = keyMade || frame.isKey;
            deliver(std::move(frame), cursorX, cursorY);
        });
        // A key frame asked for and not made is still owed.
        if (forceKey && !keyMade)
            m_needKey = true;
    }
    scheduleTick(run);
}

void LiveScreenStreamer::deliver(VideoEncoder::Frame frame, std::uint16_t cursorX, std::uint16_t cursorY)
{
    VideoPacket packet {
        .isKey = frame.isKey,
        .cursorX = cursorX,
        .cursorY = cursorY,
        .sps = std::move(frame.sps),
        .pps = std::move(frame.pps),
        .avcc = std::move(frame.avcc),
    };
    auto bytes = packet.encode();
    if (!bytes) {
        // The viewer misses this key frame, so the next picture must be one. isKey was copied into
        // the packet, not moved, and can still be read.
        if (frame.isKey)
            m_needKey = true;
        return;
    }
    // Without a handler no done would come back to count.
    if (!m_onPacket)
        return;
    ++m_inFlight;
    // Shared by all copies of the done callback and atomic, as they may be called on different
    // threads. A second call would otherwise free a place that another packet still takes.
    auto called = std::make_shared<std::atomic_bool>(false);
    m_onPacket(std::move(*bytes), [queue = m_queue, this, run = m_run, called] {
        if (called->exchange(true))
            return;
        // Runs only while the queue does, that is while the streamer exists.
        queue->post([this, run] {
            // With two packets out at a restart, the new run counts from 0, and the two late dones
            // leave it alone.
            if (run == m_run)
                m_inFlight = std::max(m_inFlight - 1, 0);
        });
    });
}

} // namespace tessil
