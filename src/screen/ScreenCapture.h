// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "screen/I420Picture.h"

#include <functional>
#include <memory>

namespace tessil {

enum class CaptureFailure {
    // There is no display to capture.
    noDisplay,
    // The display cannot be captured (no connection, an unsupported pixel format).
    failed,
};

// The display a capture shows, in the desktop's coordinates (points, y downwards), and how many pixels make a
// point.
struct CaptureArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double pointPixelScale = 1;
};

// One capture run of the main display, on one thread. open finds the display; then each grab takes the screen
// as it is, with the pointer drawn in, scaled to the output size. A grab after the display went away (the
// connection lost, the display unplugged or resized) reports the end, and so does every later one.
class ScreenCapture {
public:
    struct Grab {
        enum class Status {
            // A new picture, with the pointer where it was then.
            picture,
            // Nothing changed since the last picture: neither the screen nor the pointer.
            unchanged,
            // The capture has ended by itself.
            ended,
        };
        Status status = Status::unchanged;
        // The picture, valid until the next grab; null unless the status is picture.
        const I420Picture* picture = nullptr;
        // The pointer in the desktop's coordinates.
        double pointerX = 0;
        double pointerY = 0;
    };

    virtual ~ScreenCapture() = default;

    [[nodiscard]] virtual Result<CaptureArea, CaptureFailure> open() = 0;
    // The size of the pictures, in pixels; called once after open, before the first grab.
    virtual void setOutputSize(int width, int height) = 0;
    // evenIfUnchanged: a picture also when nothing changed (for a key frame the viewer asked for).
    virtual Grab grab(bool evenIfUnchanged) = 0;

    // A descriptor that becomes readable when the screen may have changed, watched between grabs so that a change
    // on a still screen is taken at once rather than at the next tick; -1 where changes are found only by grabbing.
    virtual int changeDescriptor() { return -1; }
    // Reads, without waiting, what arrived on that descriptor: whether the screen changed since the last grab (or
    // the capture must be grabbed to learn that it ended).
    virtual bool changedSinceGrab() { return false; }
};

using ScreenCaptureFactory = std::function<std::unique_ptr<ScreenCapture>()>;

} // namespace tessil
