// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/ScreenPixels.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    constexpr int width = 64;
    constexpr int height = 32;
    // Rows padded past their pixels, as a compositor's buffers may be.
    constexpr int stride = width * 4 + 16;

    // A screen whose top half is red and bottom half blue, in the pixel order and row direction asked for.
    Bytes redOverBlue(bool redFirst, bool bottomUp)
    {
        Bytes pixels(std::size_t(stride) * height, 0x55);
        for (int row = 0; row < height; ++row) {
            const bool red = (row < height / 2) != bottomUp;
            const std::uint8_t b = red ? 0 : 255;
            const std::uint8_t r = red ? 255 : 0;
            for (int x = 0; x < width; ++x) {
                auto* p = &pixels[std::size_t(row) * stride + std::size_t(x) * 4];
                p[0] = redFirst ? r : b;
                p[1] = 0;
                p[2] = redFirst ? b : r;
                p[3] = 255;
            }
        }
        return pixels;
    }

    TEST(ScreenPixelsTest, RedAndBlueAndTopAndBottomStayWhereTheyAreAtAnyScale)
    {
        for (const bool redFirst : { false, true }) {
            for (const bool bottomUp : { false, true }) {
                for (const int scale : { 1, 2 }) {
                    SCOPED_TRACE(testing::Message() << (redFirst ? "red first" : "blue first") << ", "
                                                    << (bottomUp ? "bottom up" : "top down") << ", 1/" << scale);
                    const Bytes pixels = redOverBlue(redFirst, bottomUp);
                    I420Picture picture;
                    picture.resize(width / scale, height / scale);
                    Bytes scaled;
                    convertScreen({ pixels.data(), stride, width, height, redFirst, bottomUp }, picture, scaled);
                    const int cw = picture.chromaWidth();
                    const int ch = picture.chromaHeight();
                    // BT.601 limited range: red is Y 82, U 90, V 240; blue is Y 41, U 240, V 110.
                    const auto lumaAt = [&](int row) { return int(picture.y[std::size_t(row) * picture.width + 3]); };
                    EXPECT_NEAR(lumaAt(1), 82, 2);
                    EXPECT_NEAR(lumaAt(picture.height - 2), 41, 2);
                    EXPECT_NEAR(picture.u[1], 90, 2);
                    EXPECT_NEAR(picture.v[1], 240, 2);
                    EXPECT_NEAR(picture.u[std::size_t(ch - 1) * cw + 1], 240, 2);
                    EXPECT_NEAR(picture.v[std::size_t(ch - 1) * cw + 1], 110, 2);
                }
            }
        }
    }

} // namespace
} // namespace tessil
