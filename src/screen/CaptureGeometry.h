// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screen/ScreenCapture.h"

#include <cstdint>

namespace tessil {

struct PictureSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The picture a capture of `area` sends for a viewer at most maxWidth pixels wide: the display's pixel size
// scaled down to maxWidth, never enlarged, each side truncated and then made even.
PictureSize captureSize(const CaptureArea& area, int maxWidth);

// Where v lies between origin and origin + size, as 0 … 65535; a size of 1 or less leaves v - origin undivided.
// Outside the range it reads as 0 or 65535.
std::uint16_t cursorFraction(double v, double origin, double size);

} // namespace tessil
