// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/CursorOverlay.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessil {
namespace {

    // A grey ramp, so that any pixel left changed shows.
    I420Picture ramp(int side)
    {
        I420Picture picture;
        picture.resize(side, side);
        for (std::size_t i = 0; i < picture.y.size(); ++i)
            picture.y[i] = std::uint8_t(16 + i % 200);
        for (std::size_t i = 0; i < picture.u.size(); ++i) {
            picture.u[i] = std::uint8_t(100 + i % 50);
            picture.v[i] = std::uint8_t(150 - i % 50);
        }
        return picture;
    }

    // An opaque white square of that side, its hotspot at its centre.
    void setWhiteSquare(CursorOverlay& overlay, int side)
    {
        overlay.setImage(Bytes(std::size_t(side) * std::size_t(side) * 4, 255), side, side, side / 2, side / 2);
    }

    int luma(const I420Picture& picture, int x, int y)
    {
        return picture.y[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)];
    }

    TEST(CursorOverlayTest, DrawnWhereItsHotspotPointsAtThePicturesScaleAndTakenOutExactly)
    {
        // The screen twice, once as large as the picture, the hotspot at (40, 30) of it.
        for (const int screenSide : { 64, 128 }) {
            SCOPED_TRACE(testing::Message() << "screen " << screenSide);
            const I420Picture clean = ramp(64);
            I420Picture picture = clean;
            CursorOverlay overlay;
            setWhiteSquare(overlay, 8);
            overlay.draw(picture, 40, 30, screenSide, screenSide);
            const int scale = screenSide / 64;
            const int left = (40 - 4) / scale;
            const int top = (30 - 4) / scale;
            const int side = 8 / scale;
            EXPECT_EQ(luma(picture, left, top), 235);
            EXPECT_EQ(luma(picture, left + side - 1, top + side - 1), 235);
            EXPECT_EQ(luma(picture, left + side + 1, top), luma(clean, left + side + 1, top));
            EXPECT_EQ(luma(picture, left, top - 2), luma(clean, left, top - 2));

            overlay.restore(picture);
            EXPECT_TRUE(picture.y == clean.y && picture.u == clean.u && picture.v == clean.v);
        }
    }

    TEST(CursorOverlayTest, FarOffTheScreenOrHiddenItDrawsNothing)
    {
        const I420Picture clean = ramp(32);
        I420Picture picture = clean;
        CursorOverlay overlay;
        setWhiteSquare(overlay, 8);
        constexpr int most = std::numeric_limits<int>::max();
        constexpr int least = std::numeric_limits<int>::min();
        for (const auto& [x, y] : { std::pair { most, most }, { least, least }, { most, least }, { -8, 4 } }) {
            overlay.draw(picture, x, y, 32, 32);
            EXPECT_TRUE(picture.y == clean.y && picture.u == clean.u) << x << ", " << y;
        }
        overlay.hide();
        EXPECT_FALSE(overlay.visible());
        overlay.draw(picture, 16, 16, 32, 32);
        EXPECT_TRUE(picture.y == clean.y);
    }

} // namespace
} // namespace tessil
