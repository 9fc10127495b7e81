// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/CounterNonce.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Pins the 12-byte nonce made from a 64-bit counter. The case 0x0102030405060708 has eight
    // different bytes, so a swapped or shifted byte would show, and the largest counter shows that
    // nothing spills into the four leading zeros.
    TEST(CounterNonceTest, IsFourZeroBytesThenTheCounterBigEndian)
    {
        const struct {
            std::uint64_t counter;
            const char* nonce;
        } cases[] = {
            { 0, "000000000000000000000000" },
            { 1, "000000000000000000000001" },
            { 0x0102030405060708, "000000000102030405060708" },
            { 0xFFFFFFFFFFFFFFFF, "00000000ffffffffffffffff" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.counter);
            EXPECT_EQ(test::hexString(counterNonce(c.counter)), c.nonce);
        }
    }

} // namespace
} // namespace tessil
