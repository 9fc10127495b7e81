// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/CursorOverlay.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessil {

namespace {

    // The blended sums add terms rounded separately and can leave the byte range, where a bare
    // cast would wrap 256 to 0.
    std::uint8_t clampByte(int value)
    {
        return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }

} // namespace

// The image must hold width * height * 4 bytes, since draw() reads that much without checking.
void CursorOverlay::setImage(Bytes image, int width, int height, int hotX, int hotY)
{
    m_image = std::move(image);
    m_width = width;
    m_height = height;
    m_hotX = hotX;
    m_hotY = hotY;
    // Scaled again when next drawn.
    m_scaledWidth = 0;
}

// Leaves the saved pixels alone, so a pointer already drawn can still be taken out with restore().
void CursorOverlay::hide()
{
    m_image.clear();
    m_scaledWidth = 0;
}

// Call restore() before drawing again on the same picture: each drawing overwrites the saved area,
// and a second one would save pixels that already contain the pointer.
void CursorOverlay::draw(I420Picture& picture, int x, int y, int screenWidth, int screenHeight)
{
    // Cleared first, so that after any early return restore() has nothing to put back.
    m_saved = false;
    if (m_image.empty() || screenWidth < 1 || screenHeight < 1 || picture.width < 1 || picture.height < 1)
        return;
    const double scaleX = double(picture.width) / screenWidth;
    const double scaleY = double(picture.height) / screenHeight;
    // A 32-pixel cursor on a 3840-pixel screen shown 1280 wide becomes 11 pixels; the minimum of 1
    // keeps a small one from vanishing.
    const int width = std::max(1, int(std::lround(m_width * scaleX)));
    const int height = std::max(1, int(std::lround(m_height * scaleY)));
    // The scaled image is kept between drawings, so a pointer that only moves is not scaled again.
    if (m_scaledWidth != width || m_scaledHeight != height) {
        m_scaled.resize(std::size_t(width) * std::size_t(height) * 4);
        // libyuv's box filter takes a path of its own for a quarter of the width, which aborts unless the height
        // shrinks by a multiple of four too (a cursor two pixels high, at a quarter of the size): bilinear there.
        const auto filter
            = m_width == 4 * width && m_height != 4 * height ? libyuv::kFilterBilinear : libyuv::kFilterBox;
        libyuv::ARGBScale(
            m_image.data(), m_width * 4, m_width, m_height, m_scaled.data(), width * 4, width, height, filter);
        m_scaledWidth = width;
        m_scaledHeight = height;
    }
    // In doubles and bounded: the position may be any 32-bit value.
    const int left = int(std::lround(std::clamp((double(x) - m_hotX) * scaleX, -1e6, 1e6)));
    const int top = int(std::lround(std::clamp((double(y) - m_hotY) * scaleY, -1e6, 1e6)));
    // Whole chroma samples: the area starts on even pixels and ends on even ones, or at the picture's edge.
    const int x0 = std::max(0, left) & ~1;
    // With top 5 and height 11 the rows run from 4 up to, but not including, 16.
    const int y0 = std::max(0, top) & ~1;
    // The inner max() makes a cursor wholly left of the picture end at 0, which the test below
    // sees as empty.
    const int x1 = std::min(picture.width, (std::max(0, left + width) + 1) & ~1);
    const int y1 = std::min(picture.height, (std::max(0, top + height) + 1) & ~1);
    if (x1 <= x0 || y1 <= y0)
        return;

    const int cw = picture.chromaWidth();
    const int cx0 = x0 / 2;
    const int cy0 = y0 / 2;
    // Rounded up so that an odd picture edge keeps its last chroma column: x1 of 1279 gives 640.
    const int cx1 = (x1 + 1) / 2;
    const int cy1 = (y1 + 1) / 2;
    m_saveX = x0;
    m_saveY = y0;
    m_saveWidth = x1 - x0;
    m_saveHeight = y1 - y0;
    // The saved rows are packed at the width of the area, not of the picture, and restore() has to
    // step through them the same way.
    m_underY.resize(std::size_t(m_saveWidth) * std::size_t(m_saveHeight));
    for (int row = y0; row < y1; ++row)
        std::memcpy(&m_underY[std::size_t(row - y0) * m_saveWidth], &picture.y[std::size_t(row) * picture.width + x0],
            std::size_t(m_saveWidth));
    const std::size_t chromaRow = std::size_t(cx1 - cx0);
    m_underU.resize(chromaRow * std::size_t(cy1 - cy0));
    m_underV.resize(m_underU.size());
    for (int row = cy0; row < cy1; ++row) {
        std::memcpy(&m_underU[std::size_t(row - cy0) * chromaRow], &picture.u[std::size_t(row) * cw + cx0], chromaRow);
        std::memcpy(&m_underV[std::size_t(row - cy0) * chromaRow], &picture.v[std::size_t(row) * cw + cx0], chromaRow);
    }
    // Set once all three planes are copied and before the first pixel is changed.
    m_saved = true;

    // Premultiplied blue, green, red, alpha of the scaled cursor at a picture pixel; transparent outside it.
    const auto pixel = [&](int atX, int atY) -> const std::uint8_t* {
        static constexpr std::uint8_t none[4] = {};
        const int cx = atX - left;
        const int cy = atY - top;
        if (cx < 0 || cy < 0 || cx >= width || cy >= height)
            return none;
        return &m_scaled[(std::size_t(cy) * std::size_t(width) + std::size_t(cx)) * 4];
    };
    // BT.601 limited range, as libyuv converts the picture; over premultiplied colour the offsets scale with alpha.
    for (int row = y0; row < y1; ++row) {
        for (int column = x0; column < x1; ++column) {
            const std::uint8_t* p = pixel(column, row);
            const int alpha = p[3];
            if (alpha == 0)
                continue;
            std::uint8_t& luma = picture.y[std::size_t(row) * picture.width + column];
            // The picture is weighted by 255 - alpha, while the cursor's colour already contains
            // its alpha. Opaque white adds 0, 219 and 16, which makes 235, the limited-range
            // white.
            luma = clampByte((luma * (255 - alpha) + 127) / 255 + ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8)
                + (16 * alpha + 127) / 255);
        }
    }
    for (int row = cy0; row < cy1; ++row) {
        for (int column = cx0; column < cx1; ++column) {
            int blue = 0;
            int green = 0;
            int red = 0;
            int alpha = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // One chroma sample covers two by two pixels. Those outside the cursor or the
                    // picture's odd edge are still asked for, but only the cursor image is read,
                    // never the picture.
                    const std::uint8_t* p = pixel(column * 2 + dx, row * 2 + dy);
                    blue += p[0];
                    green += p[1];
                    red += p[2];
                    alpha += p[3];
                }
            }
            if (alpha == 0)
                continue;
            // Divided by 4 even when some of the pixels are transparent, so edges fade: two opaque
            // ones of four give an alpha of 127.
            blue /= 4;
            green /= 4;
            red /= 4;
            alpha /= 4;
            std::uint8_t& u = picture.u[std::size_t(row) * cw + column];
            std::uint8_t& v = picture.v[std::size_t(row) * cw + column];
            // Neutral chroma is 128 and is scaled by alpha like the luma offset. For opaque white
            // the colour terms cancel out and exactly 128 remains.
            u = clampByte((u * (255 - alpha) + 127) / 255 + ((-38 * red - 74 * green + 112 * blue + 128) >> 8)
                + (128 * alpha + 127) / 255);
            v = clampByte((v * (255 - alpha) + 127) / 255 + ((112 * red - 94 * green - 18 * blue + 128) >> 8)
                + (128 * alpha + 127) / 255);
        }
    }
}

// Works once per drawing; a second call does nothing. The picture must have the size it had in
// draw(), as the saved positions are used unchecked.
void CursorOverlay::restore(I420Picture& picture)
{
    if (!m_saved)
        return;
    m_saved = false;
    for (int row = 0; row < m_saveHeight; ++row)
        std::memcpy(&picture.y[std::size_t(m_saveY + row) * picture.width + m_saveX],
            &m_underY[std::size_t(row) * m_saveWidth], std::size_t(m_saveWidth));
    const int cw = picture.chromaWidth();
    const int cx0 = m_saveX / 2;
    const int cy0 = m_saveY / 2;
    // Comes to the same cx1 - cx0 as in draw(); a different row length would shift the saved
    // chroma rows.
    const std::size_t chromaRow = std::size_t((m_saveX + m_saveWidth + 1) / 2 - cx0);
    const int chromaRows = (m_saveY + m_saveHeight + 1) / 2 - cy0;
    for (int row = 0; row < chromaRows; ++row) {
        std::memcpy(&picture.u[std::size_t(cy0 + row) * cw + cx0], &m_underU[std::size_t(row) * chromaRow], chromaRow);
        std::memcpy(&picture.v[std::size_t(cy0 + row) * cw + cx0], &m_underV[std::size_t(row) * chromaRow], chromaRow);
    }
}

} // namespace tessil
