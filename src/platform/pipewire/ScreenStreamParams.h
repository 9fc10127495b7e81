// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <cstddef>
#include <cstdint>

namespace tessil {

// The pixel formats taken, of pictures and cursor images alike, all four bytes a pixel: blue first (libyuv's
// "ARGB") or red first ("ABGR").
inline bool takesScreenFormat(std::uint32_t format)
{
    return format == SPA_VIDEO_FORMAT_BGRx || format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_RGBx
        || format == SPA_VIDEO_FORMAT_RGBA;
}
inline bool screenFormatRedFirst(std::uint32_t format)
{
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}
inline bool screenFormatHasAlpha(std::uint32_t format)
{
    return format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_RGBA;
}

// The largest cursor image the metadata asked for has room for.
constexpr int screenCursorMaxSide = 256;

// What a consumer of a screen's stream asks of it, built into the builder's storage (1 KiB is enough for all).
// The formats taken, all four bytes a pixel (BGRx, BGRA, RGBx, RGBA), any size and rate.
const spa_pod* screenFormats(spa_pod_builder& builder);
// Shared-memory buffers (memfd or plain memory; a DMA-BUF would have to be read back through a GPU) with header,
// damage and cursor metadata: four parameters, written into params.
constexpr std::size_t screenBufferParamCount = 4;
void screenBufferParams(spa_pod_builder& builder, const spa_pod* params[screenBufferParamCount]);

} // namespace tessil
