// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/FastWire.h"

#include "HexBytes.h"
#include "core/crypto/ChaChaPoly.h"
#include "core/crypto/CounterNonce.h"

#include <limits>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Tests the datagram that carries one FastPacket: a 12-byte clear header, then nine packet
    // bytes and a 16-byte tag, 37 bytes in all. The header holds a 4-byte number, which sid reads
    // without a key, and the 8-byte counter from which the nonce is made. Sealing and opening
    // therefore need no shared state beyond the key, and each direction has its own key.
    struct FastWireTest : testing::Test {
        const SymmetricKey phoneToHost = test::filledKey(0x11);
        const SymmetricKey hostToPhone = test::filledKey(0x22);
        const FastPacket motion { .kind = FastPacket::Kind::motion, .dx = -2, .dy = 300, .sx = 0, .sy = 0 };
    };

    TEST_F(FastWireTest, DatagramIsHeaderThenThePacketSealedWithTheHeaderAsAssociatedData)
    {
        const Bytes datagram = FastWire::seal(motion, 0x01020304, 5, phoneToHost);
        ASSERT_EQ(datagram.size(), FastWire::size);
        // Both numbers are big-endian: 0x01020304 fills the first four bytes and the counter 5 the
        // next eight.
        EXPECT_EQ(test::hexString(ByteView(datagram).first(12)), "010203040000000000000005");

        // Rebuilds the sealed part from the primitives, which ties the format to this nonce and
        // this associated data. A round trip alone would still pass if seal and open changed
        // together.
        ChaChaPoly cipher(phoneToHost, ChaChaPoly::Direction::seal);
        Bytes expected(FastPacket::size + ChaChaPoly::tagSize);
        ASSERT_TRUE(cipher.seal(counterNonce(5), ByteView(datagram).first(12), motion.bytes(), expected));
        EXPECT_EQ(Bytes(datagram.begin() + 12, datagram.end()), expected);
    }

    TEST_F(FastWireTest, OpensToTheCounterAndPacketSealed)
    {
        // The largest counter is included: unlike the stream frames, a datagram with that counter
        // still seals and opens.
        for (std::uint64_t counter :
            { std::uint64_t(1), std::uint64_t(5), std::numeric_limits<std::uint64_t>::max() }) {
            SCOPED_TRACE(counter);
            const Bytes datagram = FastWire::seal(motion, 77, counter, phoneToHost);
            EXPECT_EQ(FastWire::sid(datagram), 77u);
            const auto opened = FastWire::open(datagram, phoneToHost);
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->first, counter);
            EXPECT_EQ(opened->second, motion);
        }
    }

    TEST_F(FastWireTest, AnyChangedByteOrTheWrongKeyGivesNothing)
    {
        const Bytes datagram = FastWire::seal(motion, 77, 5, phoneToHost);
        // The loop covers the header too. Bytes 0 to 3 take no part in the nonce, so a change
        // there is caught only because the header is associated data; bytes 4 to 11 alter the
        // nonce as well.
        for (std::size_t i = 0; i < datagram.size(); ++i) {
            SCOPED_TRACE(i);
            Bytes changed = datagram;
            changed[i] ^= 0x01;
            EXPECT_FALSE(FastWire::open(changed, phoneToHost));
        }
        EXPECT_FALSE(FastWire::open(datagram, hostToPhone));
    }

    TEST_F(FastWireTest, OnlyThirtySevenBytesAreDatagrams)
    {
        const Bytes datagram = FastWire::seal(motion, 77, 5, phoneToHost);
        Bytes shorter(datagram.begin(), datagram.end() - 1);
        Bytes longer = datagram;
        longer.push_back(0);
        // Sizes 36, 38 and 0. Even sid, which needs no key, gives nothing unless the whole
        // datagram has the right length.
        for (const Bytes& wrong : { shorter, longer, Bytes() }) {
            SCOPED_TRACE(wrong.size());
            EXPECT_FALSE(FastWire::sid(wrong));
            EXPECT_FALSE(FastWire::open(wrong, phoneToHost));
        }
    }

    TEST_F(FastWireTest, AnAuthenticPacketOfUnknownKindGivesNothing)
    {
        // seal doesn't check the kind, so this datagram has the right size and a valid tag. The
        // refusal has to come from decoding the opened packet.
        FastPacket unknown = motion;
        unknown.kind = static_cast<FastPacket::Kind>(2);
        const Bytes datagram = FastWire::seal(unknown, 77, 5, phoneToHost);
        ASSERT_EQ(datagram.size(), FastWire::size);
        EXPECT_FALSE(FastWire::open(datagram, phoneToHost));
    }

    // The echo keeps the ping's header but is sealed with the other direction's key.
    TEST_F(FastWireTest, APingEchoSharesTheHeaderButNotTheCiphertext)
    {
        const FastPacket ping { .kind = FastPacket::Kind::ping, .dx = 12, .dy = -7, .sx = 3, .sy = 0 };
        const Bytes sent = FastWire::seal(ping, 4242, 9, phoneToHost);
        const auto received = FastWire::open(sent, phoneToHost);
        ASSERT_TRUE(received);
        // The echo repeats counter 9 and therefore the nonce. Only the key differs: under the same
        // key the same packet would give an identical datagram, and the two directions would share
        // a keystream.
        const Bytes echo = FastWire::seal(received->second, 4242, received->first, hostToPhone);

        EXPECT_EQ(Bytes(echo.begin(), echo.begin() + 12), Bytes(sent.begin(), sent.begin() + 12));
        EXPECT_NE(Bytes(echo.begin() + 12, echo.end()), Bytes(sent.begin() + 12, sent.end()));
        const auto answered = FastWire::open(echo, hostToPhone);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->first, 9u);
        EXPECT_EQ(answered->second, ping);
    }

} // namespace
} // namespace tessil
