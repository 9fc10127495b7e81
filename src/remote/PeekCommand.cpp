// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/PeekCommand.h"

#include "remote/PeekView.h"

#include <QDir>
#include <QImage>

#include <cinttypes>

namespace tessil {

namespace {
    // How long a peek runs when neither its time nor its number of frames is given.
    constexpr std::chrono::seconds defaultDuration { 5 };

    // Receives the remote screen for a time or a number of frames and reports on it. start() turns
    // the stream on and sets the timers; packet() logs each packet and passes it to decode(),
    // which saves or shows the picture. stop() is the normal end, turning the stream off and
    // printing the summary, while errors go straight to finish(). Once m_finished is set, packets
    // and further ends have no effect, so the callback runs only once.
    std::string inSeconds(std::chrono::milliseconds duration)
    {
        auto count = duration.count();
        return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
    }
} // namespace

std::string peekSummary(std::int64_t frames, std::int64_t bytes, std::int64_t milliseconds, int width, int height)
{
    // Counted as at least 1 ms, so the rate never divides by zero. 50000 bytes in 2000 ms give
    // 25000 bytes/s.
    const double seconds = static_cast<double>(std::max<std::int64_t>(milliseconds, 1)) / 1000.0;
    char text[160];
    std::snprintf(text, sizeof text, "%" PRId64 " frames in %.1f s, %.0f bytes/s, %dx%d", frames, seconds,
        static_cast<double>(bytes) / seconds, width, height);
    return text;
}

PeekCommand::PeekCommand(
    PhoneLink& link, PeekRequest request, std::chrono::milliseconds timeout, std::FILE* out, Done done)
    : m_link(link)
    , m_request(std::move(request))
    , m_timeout(timeout)
    , m_out(out)
    , m_done(std::move(done))
{
    m_end.setSingleShot(true);
    m_firstPacket.setSingleShot(true);
    QObject::connect(&m_end, &QTimer::timeout, [this] { stop(); });
    QObject::connect(&m_firstPacket, &QTimer::timeout, [this] {
        finish(Failure { ExitCode::timeout, "no picture from the computer within " + inSeconds(m_timeout) });
    });
    // Unlike the other two timers this one repeats, until finish() stops it.
    QObject::connect(&m_keyframes, &QTimer::timeout, [this] {
        m_link.send(msg::PeekKeyframe {});
        std::fprintf(m_out, "keyframe asked t=%" PRId64 "\n", elapsedMs());
        std::fflush(m_out);
    });
}

// Defined here, where PeekView is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
PeekCommand::~PeekCommand() = default;

std::int64_t PeekCommand::elapsedMs() const
{
    // Before start() the clock is not valid, and the time counts as 0.
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

void PeekCommand::start()
{
    // Made before the stream is asked for, so a failure here leaves nothing to turn off.
    if (!m_request.folder.empty() && !QDir().mkpath(QString::fromStdString(m_request.folder))) {
        finish(Failure { ExitCode::failure, "cannot make the folder " + m_request.folder });
        return;
    }
    if (m_request.view)
        m_view = std::make_unique<PeekView>([this] { stop(); });
    m_link.send(msg::Peek { .on = true, .maxWidth = m_request.maxWidth });
    m_clock.start();
    // Runs only until the first packet that parses; later gaps in the stream do not end the peek.
    m_firstPacket.start(m_timeout);
    // A window stays until it is closed, unless told how long.
    if (m_request.duration)
        m_end.start(*m_request.duration);
    else if (!m_request.frames && !m_request.view)
        m_end.start(defaultDuration);
    if (m_request.keyframeEvery)
        m_keyframes.start(*m_request.keyframeEvery);
}

void PeekCommand::take(const Message& message)
{
    // The computer has ended the stream itself, so this skips stop() and its request to turn it
    // off.
    if (auto* error = std::get_if<msg::PeekError>(&message))
        finish(Failure { ExitCode::failure, "the computer stopped the peek: " + error->value });
}

void PeekCommand::packet(ByteView bytes)
{
    // Packets already on their way can still arrive after the end.
    if (m_finished)
        return;
    auto parsed = VideoPacket::fromBytes(bytes);
    if (!parsed) {
        finish(Failure { ExitCode::failure, "the computer sent a screen packet that does not read" });
        return;
    }
    m_firstPacket.stop();
    ++m_packets;
    m_bytes += static_cast<std::int64_t>(bytes.size());
    std::fprintf(m_out, "packet t=%" PRId64 " key=%d bytes=%zu cursor=%u,%u\n", elapsedMs(), parsed->isKey ? 1 : 0,
        bytes.size(), unsigned(parsed->cursorX), unsigned(parsed->cursorY));
    // Flushing each line shows at once when the output can no longer be written, for example when
    // the reader of a pipe has gone.
    if (std::fflush(m_out) != 0) {
        finish(Failure { ExitCode::failure, "cannot write to standard output" });
        return;
    }
    decode(*parsed);
}

void PeekCommand::decode(const VideoPacket& packet)
{
    auto sample = m_assembler.sample(packet);
    if (!sample) {
        // Only unreadable parameter sets end the peek; other assembly errors skip the packet.
        if (sample.error() == AssemblyError::badParameterSets) {
            finish(Failure { ExitCode::failure, "a key frame from the computer has unreadable parameter sets" });
            return;
        }
        // A frame before the first key frame, or one without pictures, shows nothing.
        return;
    }
    auto picture = m_decoder.decode(*sample);
    if (!picture) {
        finish(Failure { ExitCode::failure, "cannot decode a frame: " + picture.error().text });
        return;
    }
    // Counts decoded pictures, not packets, so a limit of one frame waits for the first real
    // picture.
    ++m_frames;
    m_width = picture->width;
    m_height = picture->height;
    if (!m_request.folder.empty() || m_view) {
        RgbImage rgb = toRgb(*picture);
        // The image borrows the buffer of rgb without copying. Rows are packed at three bytes a
        // pixel, so a width of 1280 means 3840 bytes a row.
        QImage image(rgb.rgb.data(), rgb.width, rgb.height, rgb.width * 3, QImage::Format_RGB888);
        if (!m_request.folder.empty()) {
            char name[32];
            // Numbered from 1, as m_frames has just been raised: the first file is
            // frame-000001.png.
            std::snprintf(name, sizeof name, "frame-%06" PRId64 ".png", m_frames);
            const QString path = QDir(QString::fromStdString(m_request.folder)).filePath(name);
            if (!image.save(path, "PNG")) {
                finish(Failure { ExitCode::failure, "cannot write " + path.toStdString() });
                return;
            }
        }
        // The window gets a copy because the borrowed buffer is gone at the end of this block.
        if (m_view)
            m_view->showPicture(image.copy(), packet.cursorX, packet.cursorY);
    }
    if (m_request.frames && m_frames >= *m_request.frames)
        stop();
}

void PeekCommand::stop()
{
    if (m_finished)
        return;
    m_link.send(msg::Peek { .on = false, .maxWidth = 0 });
    std::fprintf(m_out, "%s\n", peekSummary(m_frames, m_bytes, elapsedMs(), m_width, m_height).c_str());
    // Even a normal end counts as a failure when no picture was decoded.
    finish(m_frames == 0 ? std::optional<Failure>(Failure { ExitCode::failure, "no picture came from the computer" })
                         : std::nullopt);
}

void PeekCommand::finish(std::optional<Failure> failure)
{
    if (m_finished)
        return;
    // Set before anything else, so that a stop() or finish() reached from the callback returns at
    // once.
    m_finished = true;
    m_end.stop();
    m_firstPacket.stop();
    m_keyframes.stop();
    if (m_view) {
        // Closing the window is what may have brought the end: it goes after the event is over.
        m_view.release()->deleteLater();
    }
    if (auto done = std::exchange(m_done, nullptr))
        done(std::move(failure));
}

} // namespace tessil
