// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/WakeOnLAN.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessil {
namespace {

    // Checks WakeOnLAN::magicPacket, which turns the text of a hardware address into the bytes of
    // a wake-up packet or gives nothing. The first test compares a whole packet for two
    // separators, and the table-driven test looks at which texts are read and which six bytes come
    // out. Pieces that cannot be read are passed over, and a packet results when exactly six
    // readable pieces remain.
    TEST(WakeOnLAN, PacketIsSyncStreamThenSixteenCopiesOfTheAddress)
    {
        Bytes expected(6, 0xff);
        for (int i = 0; i < 16; ++i)
            expected.insert(expected.end(), { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 });
        // Six leading bytes and sixteen copies of six make 6 + 16 × 6 = 102.
        ASSERT_EQ(expected.size(), 102u);

        EXPECT_EQ(WakeOnLAN::magicPacket("00:11:22:33:44:55"), expected);
        EXPECT_EQ(WakeOnLAN::magicPacket("00-11-22-33-44-55"), expected);
    }

    struct AddressCase {
        const char* name;
        std::string text;
        std::optional<Bytes> address; // the six bytes the packet repeats, or no packet
    };

    class WakeOnLANAddress : public testing::TestWithParam<AddressCase> { };

    TEST_P(WakeOnLANAddress, ReadsTheSixBytes)
    {
        const auto& tested = GetParam();
        auto packet = WakeOnLAN::magicPacket(tested.text);
        // An empty optional in the table means refusal, so the test ends here, before anything
        // dereferences the packet.
        if (!tested.address) {
            EXPECT_FALSE(packet);
            return;
        }
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->size(), 102u);
        // Bytes 6 to 11 are the first copy and the last six bytes the sixteenth, so a shift or a
        // short copy shows at either end.
        EXPECT_EQ(Bytes(packet->begin() + 6, packet->begin() + 12), *tested.address);
        EXPECT_EQ(Bytes(packet->end() - 6, packet->end()), *tested.address);
    }

    // Shared by the rows whose odd spelling must still come down to the same six bytes.
    const Bytes sequential { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 };

    INSTANTIATE_TEST_SUITE_P(Texts, WakeOnLANAddress,
        testing::Values(AddressCase { "OneDigitPieces", "0:1:2:3:4:5", Bytes { 0, 1, 2, 3, 4, 5 } },
            AddressCase { "CaseDoesNotMatter", "AA:bb:Cc:dD:eE:FF", Bytes { 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff } },
            AddressCase { "MixedDoubledAndOuterSeparators", "::00-11::22--33:44-55:", sequential },
            AddressCase { "PlusSignAndLeadingZeros", "+0a:+b:0000ff:1:2:3", Bytes { 0x0a, 0x0b, 0xff, 1, 2, 3 } },
            AddressCase { "UnreadablePieceIsSkipped", "00:11:22:33:44:55:zz", sequential },
            AddressCase { "PieceTooLargeIsSkipped", "100:00:11:22:33:44:55", sequential },
            AddressCase { "LonePlusAndHexPrefixAreSkipped", "+:00:11:0x7:22:33:44:55", sequential },
            AddressCase { "FivePieces", "00:11:22:33:44", std::nullopt },
            AddressCase { "SevenPieces", "00:11:22:33:44:55:66", std::nullopt },
            AddressCase { "NoSeparators", "001122334455", std::nullopt },
            // Spaces are not hexadecimal: the first piece is passed over and five bytes remain.
            AddressCase { "SurroundingSpace", " 00:11:22:33:44:55", std::nullopt },
            AddressCase { "Empty", "", std::nullopt }),
        [](const testing::TestParamInfo<AddressCase>& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace tessil
