// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screen/CursorOverlay.h"
#include "screen/I420Picture.h"
#include "screen/ScreenCapture.h"

#include <utility>

struct spa_meta;

namespace tessil {

// The cursor of a screen's stream as its cursor metadata gives it, and its image drawn into the stream's picture.
// The metadata is the compositor's to write: positions and hotspots may be any 32-bit value, sizes and offsets
// anything, and the image is read only within the metadata's own bytes. Needs no PipeWire connection.
class PipeWireCursor {
public:
    // Reads a buffer's cursor metadata (null when the buffer has none): true when the cursor moved, changed or was
    // hidden.
    bool read(const spa_meta* meta);
    // Whether metadata has come: the stream carries the cursor apart from the picture.
    bool known() const { return m_known; }
    // The pointer in the desktop's coordinates, on the area the stream shows (streamWidth by streamHeight pixels),
    // which it never leaves.
    std::pair<double, double> pointer(const CaptureArea& area, int streamWidth, int streamHeight) const;
    // Draws the cursor into a picture scaled from the stream's size, keeping what it covers.
    void draw(I420Picture& picture, int streamWidth, int streamHeight);
    // Puts back what the last drawing covered.
    void restore(I420Picture& picture) { m_overlay.restore(picture); }
    // The picture was replaced: what the last drawing covered is gone with it.
    void forgetDrawn() { m_overlay.forgetDrawn(); }

private:
    bool m_known = false;
    // In the stream's pixels.
    int m_x = 0;
    int m_y = 0;
    CursorOverlay m_overlay;
};

} // namespace tessil
