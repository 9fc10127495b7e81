// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/video/VideoPacket.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using test::hexBytes;
    using test::hexString;

    // Tests the byte format of VideoPacket in both directions: what encode writes and refuses, and
    // what fromBytes reads and rejects. The two helpers supply a delta and a key packet, which are
    // compared with fixed hex strings, read back, and altered or cut short to reach the limits.
    // Refusals differ by direction: encode returns an error, fromBytes an empty optional.
    VideoPacket deltaPacket()
    {
        VideoPacket packet;
        // 258 is 0x0102 and 772 is 0x0304, so the four coordinate bytes all differ and a swapped
        // byte order or field would show.
        packet.cursorX = 258;
        packet.cursorY = 772;
        packet.avcc = hexBytes("00000002 419A");
        return packet;
    }

    VideoPacket keyPacket()
    {
        return {
            .isKey = true,
            .cursorX = 0,
            .cursorY = 65535,
            .sps = hexBytes("6742001F"),
            .pps = hexBytes("68CE3C80"),
            .avcc = hexBytes("00000001 65"),
        };
    }

    TEST(VideoPacketTest, EncodesToTheKnownBytesAndBack)
    {
        // A packet is the marker 01, a flags byte and two big-endian 16-bit coordinates. A key
        // packet adds SPS and PPS, each behind a 16-bit length, which is written as 0000 when the
        // set is empty. The avcc has no length and runs to the end.
        const struct {
            const char* name;
            VideoPacket packet;
            const char* hex;
        } cases[] = {
            { "delta", deltaPacket(), "01 00 0102 0304 00000002419a" },
            { "key", keyPacket(), "01 01 0000 ffff 0004 6742001f 0004 68ce3c80 0000000165" },
            { "key without avcc",
                { .isKey = true, .cursorX = 0, .cursorY = 0, .sps = hexBytes("67"), .pps = {}, .avcc = {} },
                "01 01 0000 0000 0001 67 0000" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto bytes = c.packet.encode();
            ASSERT_TRUE(bytes);
            // Decoding and encoding the expected text again removes its spaces, so the two strings
            // compare in the same form.
            EXPECT_EQ(hexString(*bytes), hexString(hexBytes(c.hex)));
            EXPECT_EQ(VideoPacket::fromBytes(*bytes), c.packet);
        }
    }

    TEST(VideoPacketTest, DeltaPacketLeavesItsParameterSetsOut)
    {
        auto packet = deltaPacket();
        packet.sps = hexBytes("6742");
        packet.pps = hexBytes("68");
        auto bytes = packet.encode();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(hexString(*bytes),
            "010001020304000000024"
            "19a");
        // The sets given to the delta packet are lost on the way, so the result equals a packet
        // that never had any.
        EXPECT_EQ(VideoPacket::fromBytes(*bytes), deltaPacket());
    }

    TEST(VideoPacketTest, ParameterSetTooLongForItsLengthFieldIsRefused)
    {
        auto packet = keyPacket();
        // 65535 is the largest length the 16-bit field can hold; one byte more must be refused and
        // not wrap to 0.
        packet.pps.assign(65535, 0x68);
        ASSERT_TRUE(packet.encode());
        EXPECT_EQ(VideoPacket::fromBytes(*packet.encode())->pps.size(), 65535U);

        packet.pps.push_back(0);
        EXPECT_EQ(packet.encode(), fail(VideoPacketError::parameterSetTooLong));
        // Makes the PPS short again, so that the next refusal can only come from the SPS.
        packet.pps.clear();
        packet.sps.assign(65536, 0x67);
        EXPECT_EQ(packet.encode(), fail(VideoPacketError::parameterSetTooLong));
        // Only key frames write them.
        packet.isKey = false;
        EXPECT_TRUE(packet.encode());
    }

    TEST(VideoPacketTest, ReadsTheHeaderFieldsAsTheyAre)
    {
        // The six header bytes alone are a complete delta packet with an empty avcc.
        auto bare = VideoPacket::fromBytes(hexBytes("01 00 0000 0000"));
        ASSERT_TRUE(bare);
        EXPECT_EQ(*bare, VideoPacket {});

        // Only bit 0 of the flags byte counts.
        auto key = VideoPacket::fromBytes(hexBytes("01 03 0001 0002 0001 67 0001 68 00"));
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->isKey);
        EXPECT_EQ(key->sps, hexBytes("67"));
        EXPECT_EQ(key->pps, hexBytes("68"));
        EXPECT_EQ(key->avcc, hexBytes("00"));
        // Flags 02 leave bit 0 clear, so 0001 67 is not read as a length and an SPS but kept as
        // picture data.
        auto notKey = VideoPacket::fromBytes(hexBytes("01 02 0001 0002 0001 67"));
        ASSERT_TRUE(notKey);
        EXPECT_FALSE(notKey->isKey);
        EXPECT_EQ(notKey->avcc, hexBytes("0001 67"));
    }

    TEST(VideoPacketTest, ShortOrWronglyMarkedInputIsNoPacket)
    {
        // The encoded packet has its SPS length at bytes 6 and 7, the SPS at 8 to 11, the PPS
        // length at 12 and 13 and the PPS at 14 to 17. Keeping 10 or 16 bytes therefore cuts a set
        // in half, and keeping 12 ends right before the PPS length.
        const auto key = *keyPacket().encode();
        const struct {
            const char* name;
            Bytes bytes;
        } cases[] = {
            { "empty", {} },
            { "five bytes", hexBytes("01 00 0000 00") },
            { "marker 2", hexBytes("02 00 0000 0000") },
            { "marker 0", hexBytes("00 01 0000 0000 0000 0000") },
            { "key without SPS length", hexBytes("01 01 0000 0000") },
            { "key with half an SPS length", hexBytes("01 01 0000 0000 00") },
            { "key cut inside its SPS", Bytes(key.begin(), key.begin() + 10) },
            { "key without PPS length", Bytes(key.begin(), key.begin() + 12) },
            { "key cut inside its PPS", Bytes(key.begin(), key.begin() + 16) },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(VideoPacket::fromBytes(c.bytes), std::nullopt);
        }
    }

} // namespace
} // namespace tessil
