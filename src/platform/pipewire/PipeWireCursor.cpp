// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pipewire/PipeWireCursor.h"

#include "platform/pipewire/ScreenStreamParams.h"

#include <spa/buffer/meta.h>

#include <libyuv.h>

#include <algorithm>

namespace tessil {

namespace {

    // A position in the stream's pixels on the area's scale, kept on the area.
    double onArea(int position, int streamSize, double origin, double size)
    {
        if (streamSize < 1)
            return origin + size / 2;
        return origin + std::clamp(double(position), 0.0, double(streamSize)) * size / streamSize;
    }

} // namespace

bool PipeWireCursor::read(const spa_meta* meta)
{
    if (!meta || !meta->data || meta->size < sizeof(spa_meta_cursor))
        return false;
    const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
    // An id of 0: nothing new about the cursor.
    if (!spa_meta_cursor_is_valid(cursor))
        return false;
    const bool moved = !m_known || m_x != cursor->position.x || m_y != cursor->position.y;
    m_known = true;
    m_x = cursor->position.x;
    m_y = cursor->position.y;
    // Without a bitmap, or with one of format 0, the image stays as it was. A bitmap that is not aligned as its
    // fields are cannot be read in place, and no producer writes one.
    if (cursor->bitmap_offset < sizeof(spa_meta_cursor) || cursor->bitmap_offset % alignof(spa_meta_bitmap) != 0
        || std::size_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap) > meta->size)
        return moved;
    const auto* bitmap = static_cast<const spa_meta_bitmap*>(SPA_PTROFF(cursor, cursor->bitmap_offset, void));
    if (!spa_meta_bitmap_is_valid(bitmap))
        return moved;
    const int width = static_cast<int>(bitmap->size.width);
    const int height = static_cast<int>(bitmap->size.height);
    // Offset 0: the cursor is hidden.
    if (bitmap->offset < sizeof(spa_meta_bitmap) || bitmap->size.width < 1 || bitmap->size.height < 1
        || bitmap->size.width > screenCursorMaxSide || bitmap->size.height > screenCursorMaxSide
        || bitmap->stride < width * 4 || !takesScreenFormat(bitmap->format)
        || std::size_t(cursor->bitmap_offset) + bitmap->offset + std::size_t(bitmap->stride) * std::size_t(height - 1)
                + std::size_t(width) * 4
            > meta->size) {
        const bool wasVisible = m_overlay.visible();
        m_overlay.hide();
        return moved || wasVisible;
    }
    const auto* pixels = static_cast<const std::uint8_t*>(SPA_PTROFF(bitmap, bitmap->offset, void));
    Bytes image(std::size_t(width) * std::size_t(height) * 4);
    if (screenFormatRedFirst(bitmap->format))
        libyuv::ABGRToARGB(pixels, bitmap->stride, image.data(), width * 4, width, height);
    else
        libyuv::ARGBCopy(pixels, bitmap->stride, image.data(), width * 4, width, height);
    if (!screenFormatHasAlpha(bitmap->format)) {
        for (std::size_t i = 3; i < image.size(); i += 4)
            image[i] = 255;
    }
    m_overlay.setImage(std::move(image), width, height, cursor->hotspot.x, cursor->hotspot.y);
    return true;
}

std::pair<double, double> PipeWireCursor::pointer(const CaptureArea& area, int streamWidth, int streamHeight) const
{
    return { onArea(m_x, streamWidth, area.x, area.width), onArea(m_y, streamHeight, area.y, area.height) };
}

void PipeWireCursor::draw(I420Picture& picture, int streamWidth, int streamHeight)
{
    m_overlay.draw(picture, m_x, m_y, streamWidth, streamHeight);
}

} // namespace tessil
