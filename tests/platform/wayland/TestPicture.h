// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>

namespace tessil::test {

// The picture the test window paints, as 0xXXRRGGBB: four colour bands over the top half, a grey gradient below.
inline std::uint32_t testPicturePixel(int x, int y, int width, int height)
{
    if (y < height / 2) {
        constexpr std::uint32_t bands[] = { 0xffd03030, 0xff30b040, 0xff3050d0, 0xfff0e040 };
        return bands[std::min(3, x * 4 / width)];
    }
    const auto level = static_cast<std::uint32_t>(255 * x / std::max(1, width - 1));
    return 0xff000000 | level << 16 | level << 8 | level;
}

} // namespace tessil::test
