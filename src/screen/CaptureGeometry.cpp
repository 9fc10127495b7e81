// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/CaptureGeometry.h"

#include <algorithm>
#include <cmath>

namespace tessil {

namespace {

    // The negated test sends NaN to 0 along with negatives, and the cap keeps both casts in range.
    // 1279.6 truncates to 1279 and becomes 1278.
    int evenDown(double value)
    {
        if (!(value >= 0))
            return 0;
        const auto truncated = static_cast<long long>(std::min(value, 1e9));
        return static_cast<int>(truncated - truncated % 2);
    }

} // namespace

PictureSize captureSize(const CaptureArea& area, int maxWidth)
{
    const double pixelWidth = area.width * area.pointPixelScale;
    const double pixelHeight = area.height * area.pointPixelScale;
    // Also catches NaN, and keeps the division below from a zero width.
    if (!(pixelWidth > 0) || !(pixelHeight > 0))
        return {};
    if (maxWidth >= pixelWidth)
        return { evenDown(pixelWidth), evenDown(pixelHeight) };
    // Multiplied before dividing, so that an exact ratio (1440 x 900 to 1280 wide) stays exact.
    return { evenDown(maxWidth), evenDown(pixelHeight * maxWidth / pixelWidth) };
}

std::uint16_t cursorFraction(double v, double origin, double size)
{
    double t = v - origin;
    if (size > 1)
        t /= size;
    // NaN ends here too. Otherwise 150 from origin 100 with size 200 is 0.25, which gives 16383.
    if (!(t < 1))
        return 65535;
    return static_cast<std::uint16_t>(std::max(t, 0.0) * 65535);
}

} // namespace tessil
