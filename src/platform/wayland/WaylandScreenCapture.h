// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "screen/ScreenCapture.h"

#include <cstdint>
#include <memory>
#include <string>

struct wl_buffer;
struct zwlr_screencopy_frame_v1;

namespace tessil {

class WaylandConnection;
struct WaylandOutput;

// Captures one output of a wlroots compositor through screencopy, into shared memory (no GPU needed), with the
// cursor drawn in by the compositor. The first grab copies the output as it is; each later copy waits for damage,
// so a still screen gives no picture and costs nothing: a grab takes whatever copy has completed and asks for the
// next. The output is the first the compositor announces, or the one TESSIL_WAYLAND_OUTPUT names. The picture is
// scaled with a box filter and converted to I420 by libyuv. A compositor does not tell where the pointer is: the
// position reported is the one this program's own input last posted (publishedPointer), else the output's centre.
// The capture ends when the connection is lost, the output goes away or changes size, or a copy fails.
class WaylandScreenCapture final : public ScreenCapture {
public:
    WaylandScreenCapture();
    ~WaylandScreenCapture() override;

    WaylandScreenCapture(const WaylandScreenCapture&) = delete;
    WaylandScreenCapture& operator=(const WaylandScreenCapture&) = delete;

    Result<CaptureArea, CaptureFailure> open() override;
    void setOutputSize(int width, int height) override;
    Grab grab(bool evenIfUnchanged) override;

private:
    struct Frame;

    void requestFrame(bool withDamage);
    bool makeBuffer(std::uint32_t format, int width, int height, int stride);
    void releaseBuffer();
    void convert();
    Grab end();
    Grab picture();

    std::unique_ptr<WaylandConnection> m_connection;
    WaylandOutput* m_output = nullptr;
    CaptureArea m_area;
    std::unique_ptr<Frame> m_frame;

    // The shared-memory buffer the compositor copies into.
    wl_buffer* m_buffer = nullptr;
    std::uint8_t* m_pixels = nullptr;
    std::size_t m_size = 0;
    std::uint32_t m_format = 0;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;

    bool m_havePicture = false;
    bool m_ended = false;
    Bytes m_scaled;
    I420Picture m_picture;
};

// The pointer position this program's input last posted on Wayland, where the compositor tells nobody.
void publishPointer(Point at);
std::optional<Point> publishedPointer();

} // namespace tessil
