// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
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
    void restore(I420Picture& picture);
    // The picture was replaced: what the last drawing covered is gone with it.
    void forgetDrawn() { m_saved = false; }

private:
    bool m_known = false;
    bool m_visible = false;
    // In the stream's pixels.
    int m_x = 0;
    int m_y = 0;
    int m_hotX = 0;
    int m_hotY = 0;
    // Premultiplied, bytes blue, green, red, alpha.
    int m_width = 0;
    int m_height = 0;
    Bytes m_image;
    // The image at the picture's scale.
    Bytes m_scaled;
    int m_scaledWidth = 0;
    int m_scaledHeight = 0;
    // The part of the picture under the drawn cursor, even-aligned so that chroma rows come whole.
    bool m_saved = false;
    int m_saveX = 0;
    int m_saveY = 0;
    int m_saveWidth = 0;
    int m_saveHeight = 0;
    Bytes m_underY;
    Bytes m_underU;
    Bytes m_underV;
};

} // namespace tessil
