// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/FrameSealer.h"

#include "HexBytes.h"
#include "core/crypto/CounterNonce.h"

#include <limits>

#include <sys/mman.h>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Tests the sending end of the frame stream. A frame is a 4-byte big-endian length, the
    // ciphertext and a 16-byte tag, with the nonce made from a counter that rises by one per
    // sealed frame. Expected bodies come straight from ChaChaPoly, so the sealer is not compared
    // only with itself. The refusals matter as much: a sealer must neither reuse a nonce nor lose
    // count, so tests that provoke an error also check the counter.
    constexpr std::uint64_t lastCounter = std::numeric_limits<std::uint64_t>::max();

    // What the AEAD itself gives for one frame body: the sealer must add only the length.
    Bytes sealedBody(const SymmetricKey& key, std::uint64_t counter, ByteView plaintext)
    {
        ChaChaPoly cipher(key, ChaChaPoly::Direction::seal);
        Bytes out(plaintext.size() + ChaChaPoly::tagSize);
        // The associated data is empty: the length field is not passed to the cipher.
        EXPECT_TRUE(cipher.seal(counterNonce(counter), {}, plaintext, out));
        return out;
    }

    TEST(FrameSealerTest, FramesAreLengthCiphertextTagWithCountingNonces)
    {
        const SymmetricKey key = test::filledKey(1);
        FrameSealer sealer(key);
        for (std::uint64_t counter : { 0, 1 }) {
            SCOPED_TRACE(counter);
            const auto frame = sealer.seal(asBytes("{}"));
            ASSERT_TRUE(frame);
            // 4 + 2 + 16 = 22. The length field reads 0x12, or 18, as it counts ciphertext and tag
            // but not itself.
            ASSERT_EQ(frame->size(), 22u);
            EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), test::hexBytes("00000012"));
            EXPECT_EQ(Bytes(frame->begin() + 4, frame->end()), sealedBody(key, counter, asBytes("{}")));
            EXPECT_EQ(sealer.counter(), counter + 1);
        }
    }

    TEST(FrameSealerTest, AnEmptyPlaintextIsATwentyByteFrame)
    {
        FrameSealer sealer(test::filledKey(1));
        const auto frame = sealer.seal({});
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->size(), 20u);
        EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), test::hexBytes("00000010"));
    }

    TEST(FrameSealerTest, SealsIntoTheCallersBuffer)
    {
        FrameSealer sealer(test::filledKey(1));
        // Same key and same starting counter, so this sealer's frame must match the one written
        // into the buffer byte for byte.
        FrameSealer reference(test::filledKey(1));
        // The filler makes a write past the frame visible: 4 + 5 + 16 = 25 bytes are used, so
        // index 25 must still be 0xEE.
        Bytes buffer(64, 0xEE);
        const auto size = sealer.sealInto(asBytes("hello"), buffer);
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, FrameSealer::frameSize(5));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 25), *reference.seal(asBytes("hello")));
        EXPECT_EQ(buffer[25], 0xEE);

        Bytes small(FrameSealer::frameSize(5) - 1);
        EXPECT_EQ(sealer.sealInto(asBytes("hello"), small).error(), SecureError::bufferTooSmall);
        // Only the first call counted. The refused one used up no nonce, so the receiver's count
        // still matches and the caller can retry with a larger buffer.
        EXPECT_EQ(sealer.counter(), 1u);
    }

    TEST(FrameSealerTest, TheCounterNeverWraps)
    {
        // Starts at the highest counter that still seals. Sealing raises it to the maximum, which
        // itself is never used for a nonce.
        FrameSealer sealer(test::filledKey(1), lastCounter - 1);
        const auto last = sealer.seal(asBytes("{}"));
        ASSERT_TRUE(last);
        EXPECT_EQ(
            Bytes(last->begin() + 4, last->end()), sealedBody(test::filledKey(1), lastCounter - 1, asBytes("{}")));
        // A second attempt shows that the refusal is permanent and that the counter stays where it
        // is instead of wrapping to 0.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            const auto refused = sealer.seal(asBytes("{}"));
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), SecureError::counterExhausted);
            EXPECT_EQ(sealer.counter(), lastCounter);
        }
    }

    // A plaintext whose length and tag overflow the 4-byte length. The pages are reserved, never touched:
    // the length alone must refuse it.
    TEST(FrameSealerTest, APlaintextBeyondTheLengthFieldIsRefused)
    {
        const std::size_t size = FrameSealer::maxPlaintext + 1;
        // MAP_NORESERVE lets a mapping of this size succeed without swap space being set aside for
        // it. mmap reports failure as MAP_FAILED, not as null.
        void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        FrameSealer sealer(test::filledKey(1));
        const ByteView huge(static_cast<const std::uint8_t*>(pages), size);
        EXPECT_EQ(sealer.seal(huge).error(), SecureError::plaintextTooLong);
        // 64 bytes are too few as well, so the error shows that the plaintext's length is judged
        // before the size of the buffer.
        Bytes out(64);
        EXPECT_EQ(sealer.sealInto(huge, out).error(), SecureError::plaintextTooLong);
        EXPECT_EQ(sealer.counter(), 0u);
        // Reached even when a check above fails, since those are EXPECTs and don't leave the test.
        munmap(pages, size);
    }

} // namespace
} // namespace tessil
