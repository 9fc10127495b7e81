// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/FastPacket.h"

#include "HexBytes.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Pins the two conversions a FastPacket depends on: a double to a signed 16-bit count of
    // eighths, and a packet to and from its nine bytes. Quantizing must give a defined result for
    // every input, infinities and NaN included, while decoding must refuse a wrong size or an
    // unknown kind.
    TEST(FastPacketTest, QuantizeRoundsHalvesAwayFromZeroAndClamps)
    {
        // Values are scaled by 8, then rounded: 0.3125 gives 2.5 and so 3, 0.1875 gives 1.5 and so
        // 2, 0.06 gives 0.48 and so 0. The range is symmetric, so -4096.0 gives -32767 although
        // -32768 would fit the type.
        const struct {
            double value;
            std::int16_t units;
        } cases[] = {
            { 0.0, 0 },
            { -0.0, 0 },
            { 1.0, 8 },
            { 0.0625, 1 },
            { -0.0625, -1 },
            { 0.06, 0 },
            { 0.3125, 3 },
            { -0.3125, -3 },
            { 0.1875, 2 },
            { 4095.875, 32767 },
            { -4095.875, -32767 },
            { -4096.0, -32767 },
            { 5000.0, 32767 },
            { -5000.0, -32767 },
            { std::numeric_limits<double>::infinity(), 32767 },
            { -std::numeric_limits<double>::infinity(), -32767 },
            { std::numeric_limits<double>::max(), 32767 },
            { std::numeric_limits<double>::quiet_NaN(), 32767 },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.value);
            EXPECT_EQ(FastPacket::quantize(c.value), c.units);
        }
    }

    TEST(FastPacketTest, BytesAreKindThenFourBigEndianFields)
    {
        // Negative fields are two's complement: -2 is fffe, and 300 is 012c. The second case
        // carries -32768, which quantize doesn't produce but the byte format must still keep.
        const struct {
            FastPacket packet;
            const char* hex;
        } cases[] = {
            { { .kind = FastPacket::Kind::motion, .dx = -2, .dy = 300, .sx = 0, .sy = 0 }, "00fffe012c00000000" },
            { { .kind = FastPacket::Kind::ping, .dx = 1, .dy = -1, .sx = 32767, .sy = -32768 }, "010001ffff7fff8000" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.hex);
            EXPECT_EQ(test::hexString(c.packet.bytes()), c.hex);
            EXPECT_EQ(FastPacket::fromBytes(test::hexBytes(c.hex)), c.packet);
        }
    }

    TEST(FastPacketTest, OnlyNineBytesOfAKnownKindArePackets)
    {
        // Two unknown kinds of the right length, then a known kind with eight and with ten bytes,
        // then nothing at all.
        for (const char* hex :
            { "02fffe012c00000000", "ff0000000000000000", "00fffe012c000000", "00fffe012c0000000000", "" }) {
            SCOPED_TRACE(hex);
            EXPECT_FALSE(FastPacket::fromBytes(test::hexBytes(hex)));
        }
    }

} // namespace
} // namespace tessil
