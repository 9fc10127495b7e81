// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "screen/I420Picture.h"

namespace tessil {

// The pointer's image drawn into pictures scaled from the screen it is on. What a drawing covers is kept, so that
// the pointer can move without the screen being converted again.
class CursorOverlay {
public:
    // image: width by height pixels, premultiplied, bytes blue, green, red, alpha, rows packed; the hotspot is
    // the pixel that points.
    void setImage(Bytes image, int width, int height, int hotX, int hotY);
    // No image: nothing is drawn until the next one.
    void hide();
    bool visible() const { return !m_image.empty(); }
    // Draws the image with its hotspot at (x, y) of a screen screenWidth by screenHeight pixels, scaled as the
    // picture is from it, keeping what it covers. Positions may be any 32-bit value.
    void draw(I420Picture& picture, int x, int y, int screenWidth, int screenHeight);
    // Puts back what the last drawing covered.
    void restore(I420Picture& picture);
    // The picture was replaced: what the last drawing covered is gone with it.
    void forgetDrawn() { m_saved = false; }

private:
    int m_width = 0;
    int m_height = 0;
    int m_hotX = 0;
    int m_hotY = 0;
    Bytes m_image;
    // The image at the picture's scale.
    Bytes m_scaled;
    int m_scaledWidth = 0;
    int m_scaledHeight = 0;
    // The part of the picture under the drawn image, even-aligned so that chroma rows come whole.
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
