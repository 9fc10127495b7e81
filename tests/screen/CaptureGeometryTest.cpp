// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/CaptureGeometry.h"

#include <limits>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    TEST(CaptureGeometryTest, PictureIsScaledDownToTheWidthAskedNeverUpAndEven)
    {
        const struct {
            CaptureArea area;
            int maxWidth;
            PictureSize size;
        } cases[] = {
            { { 0, 0, 1920, 1080, 1 }, 3840, { 1920, 1080 } },
            { { 0, 0, 2560, 1440, 1 }, 1000, { 1000, 562 } },
            { { 0, 0, 1440, 900, 1 }, 1280, { 1280, 800 } },
            { { 0, 0, 1512, 982, 2 }, 1280, { 1280, 830 } },
            { { 0, 0, 1512, 982, 2 }, 3840, { 3024, 1964 } },
            { { 100, 50, 1366, 768, 1 }, 1280, { 1280, 718 } },
            { { 0, 0, 1365, 767, 1 }, 3840, { 1364, 766 } },
            { { 0, 0, 1920, 1080, 1 }, 641, { 640, 360 } },
            { { 0, 0, 0, 1080, 1 }, 1280, { 0, 0 } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.area.width << "x" << c.area.height << " at " << c.maxWidth);
            EXPECT_EQ(captureSize(c.area, c.maxWidth), c.size);
        }
    }

    TEST(CaptureGeometryTest, CursorFractionSpansTheDisplayAndClampsOutside)
    {
        const struct {
            double v;
            double origin;
            double size;
            std::uint16_t fraction;
        } cases[] = {
            { 756, 0, 1512, 32767 },
            { 0, 0, 1512, 0 },
            { 1512, 0, 1512, 65535 },
            { 3000, 0, 1512, 65535 },
            { -1, 0, 1512, 0 },
            { 1920 + 960, 1920, 1920, 32767 },
            { 100, 1920, 1920, 0 },
            // A display of one point or less is not divided by.
            { 0.5, 0, 1, 32767 },
            { std::numeric_limits<double>::quiet_NaN(), 0, 1512, 65535 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.v << " in " << c.origin << "+" << c.size);
            EXPECT_EQ(cursorFraction(c.v, c.origin, c.size), c.fraction);
        }
    }

} // namespace
} // namespace tessil
