// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/pipewire/PipeWireCursor.h"
#include "platform/pipewire/PipeWireTarget.h"
#include "screen/ScreenCapture.h"

#include <cstdint>
#include <memory>
#include <string>

struct pw_buffer;

namespace tessil {

// Captures the screen from a PipeWire video stream (a screen-cast session's), on the thread that calls it: the
// stream lives on a loop of its own that open and grab run, so the capture needs no thread or lock and converts
// each picture straight out of the stream's shared memory. The stream takes BGRx, BGRA, RGBx or RGBA in
// shared-memory buffers (memfd or plain memory; no DMA-BUF, which would need a GPU to read); libyuv scales it with
// a box filter and converts it to I420. The buffers' damage says whether the screen changed, so a still screen
// gives no picture; a buffer marked corrupted is skipped. Where the stream carries the cursor as metadata, its
// position is the pointer's and its image is drawn into the picture; where the compositor draws the cursor into
// the picture itself, the pointer is reported at the centre of the area. The capture ends when the stream fails
// or goes away, when the daemon is lost, or when the picture changes size.
class PipeWireScreenCapture final : public ScreenCapture {
public:
    // How long open waits for the stream's format and the first grab for its first picture.
    static constexpr int startTimeoutMs = 5000;

    explicit PipeWireScreenCapture(PipeWireTargetSource source);
    ~PipeWireScreenCapture() override;

    PipeWireScreenCapture(const PipeWireScreenCapture&) = delete;
    PipeWireScreenCapture& operator=(const PipeWireScreenCapture&) = delete;

    Result<CaptureArea, CaptureFailure> open() override;
    void setOutputSize(int width, int height) override;
    Grab grab(bool evenIfUnchanged) override;

    // Why open failed or the capture ended; empty while it runs.
    const std::string& failure() const { return m_failure; }

private:
    struct Stream;

    // Runs the loop until done says so or the time is up; false when it ran out.
    template <class Done> bool runUntil(Done done, int timeoutMs);
    // Dispatches what has come, without waiting.
    void dispatch();
    // Takes the buffers that came: true when the picture or the cursor changed.
    bool takeBuffers();
    void convert(const pw_buffer* buffer);
    Grab picture();
    Grab end(std::string why);

    PipeWireTargetSource m_source;
    std::unique_ptr<Stream> m_stream;
    PipeWireCursor m_cursor;
    CaptureArea m_area;
    bool m_havePicture = false;
    bool m_ended = false;
    std::string m_failure;
    Bytes m_scaled;
    I420Picture m_picture;
};

} // namespace tessil
