// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/FrameOpener.h"

#include "HexBytes.h"
#include "core/crypto/FrameSealer.h"

#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Tests the receiving end of the frame stream. FrameOpener takes chunks cut at any point,
    // keeps what is incomplete, and returns from append the plaintexts of the frames which that
    // call completed. Sealer and opener share a key and each count frames from the same start; the
    // count makes the nonce, so frames open only in the order they were sealed. An error is final
    // for an opener, which is why tests that try many bad streams build a new one each time.
    constexpr std::uint32_t sessionMaxFrame = 524288;

    // The key has to be declared before the sealer and the opener, because members are initialized
    // in declaration order and both are built from it.
    struct FrameOpenerTest : testing::Test {
        const SymmetricKey key = test::filledKey(3);
        FrameSealer sealer { key };
        FrameOpener opener { key, sessionMaxFrame };

        // Each call uses up one counter of the shared sealer, so the order of the calls decides
        // which position in the stream a frame fits. The check is an EXPECT because ASSERT macros
        // can't be used in a function that returns a value; a failed seal yields an empty frame.
        Bytes seal(std::string_view text)
        {
            auto frame = sealer.seal(asBytes(text));
            EXPECT_TRUE(frame);
            return frame.value_or(Bytes());
        }

        static Bytes joined(std::initializer_list<Bytes> parts)
        {
            Bytes all;
            for (const Bytes& part : parts)
                all.insert(all.end(), part.begin(), part.end());
            return all;
        }

        static std::vector<Bytes> texts(std::initializer_list<std::string_view> list)
        {
            std::vector<Bytes> out;
            for (auto text : list)
                out.push_back(toBytes(text));
            return out;
        }

        // Works on the shared opener, which stays failed afterwards. The ASSERT ends only this
        // helper, not the calling test.
        void expectFailure(ByteView bytes, SecureError error)
        {
            const auto opened = opener.append(bytes);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), error);
        }
    };

    TEST_F(FrameOpenerTest, AFrameFedByteByByteOpensWithItsLastByte)
    {
        const Bytes frame = seal("{}");
        // The frame is 4 + 2 + 16 = 22 bytes. Each of the first 21 must succeed with an empty
        // list, which means "nothing complete yet" and is no error.
        for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
            const auto opened = opener.append(ByteView(frame).subspan(i, 1));
            ASSERT_TRUE(opened);
            EXPECT_TRUE(opened->empty()) << "byte " << i;
        }
        const auto opened = opener.append(ByteView(frame).last(1));
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, texts({ "{}" }));
        EXPECT_EQ(opener.counter(), 1u);
    }

    TEST_F(FrameOpenerTest, TwoFramesInOneAppendBothOpenInOrder)
    {
        // The elements of a braced list are evaluated left to right, so "a" is sealed with counter
        // 0 and "b" with counter 1. As plain function arguments they could be sealed in the other
        // order and then fail to open.
        const auto opened = opener.append(joined({ seal("{\"a\":1}"), seal("{\"b\":2}") }));
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, texts({ "{\"a\":1}", "{\"b\":2}" }));
        EXPECT_EQ(opener.counter(), 2u);
    }

    TEST_F(FrameOpenerTest, TheRestOfAStreamWaitsForItsFrameToEnd)
    {
        const Bytes first = seal("first");
        const Bytes second = seal("second");
        const Bytes stream = joined({ first, second });
        // The first frame is 4 + 5 + 16 = 25 bytes, so the cut at 28 falls inside the second
        // frame's 4-byte length.
        const std::size_t cut = first.size() + 3;

        const auto head = opener.append(ByteView(stream).first(cut));
        ASSERT_TRUE(head);
        EXPECT_EQ(*head, texts({ "first" }));
        const auto tail = opener.append(ByteView(stream).subspan(cut));
        ASSERT_TRUE(tail);
        EXPECT_EQ(*tail, texts({ "second" }));
    }

    TEST_F(FrameOpenerTest, ARandomlySplitStreamOpensWhole)
    {
        // The seed differs on each run and is put in the trace, so a failing split can be repeated
        // by setting it here.
        const auto seed = std::random_device {}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);

        for (int round = 0; round < 20; ++round) {
            // A new pair per round keeps the two counters in step from zero.
            FrameSealer roundSealer(key);
            FrameOpener roundOpener(key, sessionMaxFrame);
            std::vector<Bytes> sent;
            Bytes stream;
            for (int i = 0; i < 30; ++i) {
                // Zero is a possible length, so empty plaintexts are mixed in among the others.
                Bytes plaintext(std::uniform_int_distribution<std::size_t>(0, 3000)(random));
                for (auto& byte : plaintext)
                    byte = static_cast<std::uint8_t>(random());
                const auto frame = roundSealer.seal(plaintext);
                ASSERT_TRUE(frame);
                stream.insert(stream.end(), frame->begin(), frame->end());
                sent.push_back(std::move(plaintext));
            }

            std::vector<Bytes> received;
            for (std::size_t at = 0; at < stream.size();) {
                // A chunk may be empty, which append must accept, or as long as 5000 bytes. Frames
                // run from 20 to 3020 bytes, so one chunk can end several frames or only part of
                // one.
                const std::size_t chunk
                    = std::min(stream.size() - at, std::uniform_int_distribution<std::size_t>(0, 5000)(random));
                auto opened = roundOpener.append(ByteView(stream).subspan(at, chunk));
                ASSERT_TRUE(opened);
                for (auto& plaintext : *opened)
                    received.push_back(std::move(plaintext));
                at += chunk;
            }
            // Compared one by one: a failure printing every plaintext would bury the seed.
            ASSERT_EQ(received.size(), sent.size());
            for (std::size_t i = 0; i < sent.size(); ++i)
                ASSERT_TRUE(received[i] == sent[i]) << "round " << round << ", frame " << i;
        }
    }

    TEST_F(FrameOpenerTest, ALengthAboveMaxFrameFailsBeforeTheBody)
    {
        // 0x00080001 is 524289, one above the limit. Only the length is supplied, so the opener
        // must refuse it without waiting for, or buffering, a body.
        expectFailure(test::hexBytes("00080001"), SecureError::badFrame);
    }

    TEST_F(FrameOpenerTest, ALengthSplitAcrossAppendsIsCheckedWhenComplete)
    {
        // Half a length can't be judged yet, so the first two bytes are accepted; the error comes
        // with the last two.
        const auto first = opener.append(test::hexBytes("0008"));
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->empty());
        expectFailure(test::hexBytes("0001"), SecureError::badFrame);
    }

    TEST_F(FrameOpenerTest, ALengthOfExactlyMaxFrameIsWaitedFor)
    {
        // The limit counts the tag but not the length field: 524272 bytes of text and 16 of tag
        // make 524288, and the frame is 4 bytes longer.
        const Bytes frame = seal(std::string(sessionMaxFrame - ChaChaPoly::tagSize, 'x'));
        ASSERT_EQ(frame.size(), 4 + sessionMaxFrame);
        const auto head = opener.append(ByteView(frame).first(4));
        ASSERT_TRUE(head);
        EXPECT_TRUE(head->empty());
        const auto rest = opener.append(ByteView(frame).subspan(4));
        ASSERT_TRUE(rest);
        ASSERT_EQ(rest->size(), 1u);
        EXPECT_EQ(rest->front().size(), sessionMaxFrame - ChaChaPoly::tagSize);
    }

    TEST_F(FrameOpenerTest, ALengthBelowTheTagIsABadFrame)
    {
        // 0x0f is 15, one byte too few for the tag. It is refused from the length alone, as no
        // body follows.
        expectFailure(test::hexBytes("0000000f"), SecureError::badFrame);
    }

    TEST_F(FrameOpenerTest, ALengthOfSixteenIsAnEmptyPlaintext)
    {
        const auto opened = opener.append(seal(""));
        ASSERT_TRUE(opened);
        // One empty plaintext, which differs from the empty list returned when no frame is
        // complete.
        EXPECT_EQ(*opened, std::vector<Bytes> { Bytes() });
    }

    TEST_F(FrameOpenerTest, ATagThatDoesNotMatchIsAnAuthenticationFailure)
    {
        // The length 16 is valid and the body is complete, so only the tag check can fail here.
        expectFailure(joined({ test::hexBytes("00000010"), Bytes(16, 0) }), SecureError::authenticationFailed);
    }

    TEST_F(FrameOpenerTest, OutOfOrderFramesFailAuthentication)
    {
        const Bytes first = seal("first");
        const Bytes second = seal("second");
        // In "swapped" and "dropped" a frame sealed with counter 1 meets an opener at 0. In
        // "replayed" the first copy fits, but the second was sealed with counter 0 and is tried
        // with 1, which fails the whole call.
        const struct {
            const char* name;
            Bytes stream;
        } cases[] = {
            { "swapped", joined({ second, first }) },
            { "replayed", joined({ first, first }) },
            { "dropped", second },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FrameOpener fresh(key, sessionMaxFrame);
            const auto opened = fresh.append(c.stream);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), SecureError::authenticationFailed);
        }
    }

    TEST_F(FrameOpenerTest, AFlippedBodyBitFailsAuthentication)
    {
        const Bytes frame = seal("{\"type\":\"ping\"}");
        // Starts at bit 32, just after the length field, whose bits have their own test below.
        // Bits are counted from the top of each byte: bit 32 is 0x80 of byte 4.
        for (std::size_t bit = 4 * 8; bit < frame.size() * 8; ++bit) {
            SCOPED_TRACE(bit);
            Bytes changed = frame;
            changed[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            FrameOpener fresh(key, sessionMaxFrame);
            const auto opened = fresh.append(changed);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), SecureError::authenticationFailed);
        }
    }

    // A changed length either breaks the length rules, waits for bytes that are not coming, or takes
    // the wrong bytes as the frame: it never hands out a plaintext.
    TEST_F(FrameOpenerTest, AFlippedLengthBitNeverOpens)
    {
        // The second frame supplies bytes for a lengthened first one. The true length is 15 + 16 =
        // 31 in a stream of 70 bytes. Flipping the bit worth 16 gives 15, a bad frame; the bit
        // worth 32 gives 63, which swallows part of the second frame and fails authentication; the
        // bit worth 64 gives 95, which waits; the bit worth 524288 exceeds the limit.
        const Bytes stream = joined({ seal("{\"type\":\"ping\"}"), seal("{\"type\":\"pong\"}") });
        for (std::size_t bit = 0; bit < 4 * 8; ++bit) {
            SCOPED_TRACE(bit);
            Bytes changed = stream;
            changed[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            FrameOpener fresh(key, sessionMaxFrame);
            const auto opened = fresh.append(changed);
            if (opened)
                EXPECT_TRUE(opened->empty());
            else
                EXPECT_TRUE(
                    opened.error() == SecureError::badFrame || opened.error() == SecureError::authenticationFailed);
        }
    }

    TEST_F(FrameOpenerTest, AFailureWithholdsTheCallsEarlierPlaintextsAndSticks)
    {
        const Bytes good = seal("good");
        Bytes bad = seal("bad");
        bad.back() ^= 1;
        // The first frame is valid, yet its plaintext is not handed out: append gives either all
        // the plaintexts of a call or an error.
        expectFailure(joined({ good, bad }), SecureError::authenticationFailed);
        // The next call reports the first error again, so a caller can't resume the stream after a
        // failure.
        expectFailure(seal("later"), SecureError::authenticationFailed);
    }

    TEST_F(FrameOpenerTest, TheCounterNeverWraps)
    {
        constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
        // Both ends start one below the maximum, so a single frame brings the opener's counter to
        // its last value.
        FrameSealer lateSealer(key, last - 1);
        FrameOpener lateOpener(key, sessionMaxFrame, last - 1);
        const auto frame = lateSealer.seal(asBytes("last"));
        ASSERT_TRUE(frame);
        const auto opened = lateOpener.append(*frame);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, texts({ "last" }));
        EXPECT_EQ(lateOpener.counter(), last);

        // Whatever comes next cannot be opened without reusing a nonce.
        const auto beyond = lateOpener.append(seal("{}"));
        ASSERT_FALSE(beyond);
        // This frame comes from the fixture's sealer and was sealed with counter 0, so it couldn't
        // authenticate here either. Getting counterExhausted shows that the counter is checked
        // before the tag.
        EXPECT_EQ(beyond.error(), SecureError::counterExhausted);
    }

} // namespace
} // namespace tessil
