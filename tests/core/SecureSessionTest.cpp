// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/SecureSession.h"

#include "HexBytes.h"
#include "core/crypto/FrameOpener.h"
#include "core/crypto/FrameSealer.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using test::filledKey;
    using test::hexBytes;
    using test::hexString;

    // Checks SecureSession from its building blocks up to whole sessions. The first tests pin the
    // commitment hash, the byte layout of the key schedule info and the pairing code. KnownKeys
    // then compares derived keys with fixed values for both roles, and FreshKeyPairs derives with
    // newly generated pairs to show that both sides agree, and when they must not. There the keys
    // also go through FrameSealer and FrameOpener, because a wrong long-term key shows only when a
    // frame is opened.
    TEST(SecureSessionTest, CommitmentIsSha256)
    {
        EXPECT_EQ(hexString(SecureSession::commitment({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(hexString(SecureSession::commitment(asBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }

    // The layout is the label (8 bytes), a flag (1), the phone's public key (32), the host's (32),
    // the first identifier, a zero byte and the second identifier. With "A" and "B" that makes 8 +
    // 1 + 32 + 32 + 1 + 1 + 1 = 76 bytes.
    TEST(SecureSessionTest, InfoIsLabelFlagKeysAndIdentifiers)
    {
        // Different filling bytes for the two keys, so that swapping them in the layout would be
        // noticed.
        const Bytes phonePub(32, 0xA1);
        const Bytes hostPub(32, 0xB2);
        Bytes expected = toBytes("tessil/3");
        expected.push_back(0x00);
        expected.insert(expected.end(), phonePub.begin(), phonePub.end());
        expected.insert(expected.end(), hostPub.begin(), hostPub.end());
        expected.insert(expected.end(), { 0x41, 0x00, 0x42 });

        const Bytes info = SecureSession::keyScheduleInfo(phonePub, hostPub, "A", "B", false);
        EXPECT_EQ(info.size(), 76u);
        EXPECT_EQ(info, expected);

        Bytes withKey = expected;
        // Index 8 is the flag, right behind the 8 label bytes. Nothing else changes when the last
        // argument is true.
        withKey[8] = 0x01;
        EXPECT_EQ(SecureSession::keyScheduleInfo(phonePub, hostPub, "A", "B", true), withKey);

        // An empty deviceID: the separator follows hostPub directly.
        Bytes emptyDevice(expected.begin(), expected.begin() + 73);
        // The 73 bytes copied before this are label, flag and both keys (8 + 1 + 64), so the info
        // is just one byte shorter than with "A".
        emptyDevice.insert(emptyDevice.end(), { 0x00, 0x42 });
        EXPECT_EQ(SecureSession::keyScheduleInfo(phonePub, hostPub, "", "B", false), emptyDevice);
    }

    // 0x000F423F is 999999, the highest code, and one more wraps to "000000". 0xFFFFFFFF is
    // 4294967295, whose last six digits are 967295. The value 7 shows that leading zeros are kept,
    // so a code has six characters whatever its value.
    TEST(SecureSessionTest, CodeIsBigEndianModuloAMillionInSixDigits)
    {
        const struct {
            std::array<std::uint8_t, 4> bytes;
            const char* code;
        } cases[] = {
            { { 0x00, 0x0F, 0x42, 0x3F }, "999999" },
            { { 0x00, 0x0F, 0x42, 0x40 }, "000000" },
            { { 0x00, 0x00, 0x00, 0x07 }, "000007" },
            { { 0xFF, 0xFF, 0xFF, 0xFF }, "967295" },
            { { 0x00, 0x00, 0x00, 0x00 }, "000000" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            EXPECT_EQ(SecureSession::pairingCode(c.bytes), c.code);
        }
    }

    // The RFC 7748 key pairs as phone (Alice) and host (Bob). The expected keys were computed apart from
    // this code, with another HKDF implementation over the RFC's shared secret.
    struct KnownKeys : testing::Test {
        // The results are dereferenced unchecked, so both literals must remain valid private keys;
        // the pairs are built before the body of each test runs.
        X25519KeyPair phone = *X25519KeyPair::fromPrivateBytes(
            hexBytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
        X25519KeyPair host = *X25519KeyPair::fromPrivateBytes(
            hexBytes("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));

        // Derives the keys once as the phone and once as the host and expects the same result from
        // both. The order in keys is phoneToHost, hostToPhone, udpPhoneToHost, udpHostToPhone,
        // longTerm; a new expectation has to follow it, as the array itself says nothing about
        // which key is which.
        void expectKeys(
            const std::optional<SymmetricKey>& longTerm, const std::array<const char*, 5>& keys, const char* code)
        {
            for (const X25519KeyPair* me : { &phone, &host }) {
                SCOPED_TRACE(me == &phone ? "phone" : "host");
                // Only the own pair and the peer's key change with the role. The two public keys
                // after them are passed as phone first, host second on both sides; if each side
                // put its own first, the two would derive different keys.
                const auto& peer = me == &phone ? host.publicKey() : phone.publicKey();
                const auto derived = SecureSession::deriveKeys(
                    *me, peer, phone.publicKey(), host.publicKey(), "E1C9-phone", "5A0B-mac", longTerm);
                // Leaves this helper only, before derived is dereferenced; the calling test goes
                // on.
                ASSERT_TRUE(derived);
                EXPECT_EQ(hexString(derived->phoneToHost.bytes()), keys[0]);
                EXPECT_EQ(hexString(derived->hostToPhone.bytes()), keys[1]);
                EXPECT_EQ(hexString(derived->udpPhoneToHost.bytes()), keys[2]);
                EXPECT_EQ(hexString(derived->udpHostToPhone.bytes()), keys[3]);
                EXPECT_EQ(hexString(derived->longTerm.bytes()), keys[4]);
                EXPECT_EQ(derived->code, code);
            }
        }
    };

    TEST_F(KnownKeys, WithoutLongTermKey)
    {
        expectKeys(std::nullopt,
            {
                "f00d62d0ff705c92f54beb570c56a426f7d5789d8a200ff8ffbf0ffeedd3a8bf",
                "44b862316b9da0f6366f38246a9ba61ff19e62a0cdc9b4b7e95896f3121148dc",
                "5f71f922e9c0fa80d58ab3bed0ddc19af3329c8cd648cfaad7c033c4b9230d05",
                "cdda1a28471a2d5edd46c922a0c2b0be62d8f75f26426b4cdd0a45cd51e6a371",
                "5e12cef1781dd50b31ab782588f5f22d37d0438706602fef869443c5a512aa0a",
            },
            "083030");
    }

    // Same key pairs and identifiers as in the test without a long-term key. All five keys and the
    // code come out different, so the long-term key takes part in every one of them.
    TEST_F(KnownKeys, WithLongTermKey)
    {
        expectKeys(filledKey(0x5A),
            {
                "012d52dbe7081d19be63de4c903aae1d3fc2e16702d92a21b6f5626f05ab7fd9",
                "590bee62d57bb85d6327f8cd05dd407cfd8f5f0b9917af08a8569fc13756b261",
                "519c403cb5696e78c1010d76a2131016f147dedca4abb5283c0e1624b46def0e",
                "cbb86c3cb525c45d631211dac392eca0111161f4f94c8b879d3347ba38e85318",
                "b1ceaf0e6f7a3578044f91f7ef7e0cead2641d6f5753f085c89cd112c72bd5fb",
            },
            "790970");
    }

    // Fresh pairs, as every connection has them.
    struct FreshKeyPairs : testing::Test {
        X25519KeyPair phone = *X25519KeyPair::generate();
        X25519KeyPair host = *X25519KeyPair::generate();

        // The session as the phone derives it: its own pair, the host's public key as peer.
        // hostSide mirrors this, and both pass the public keys and the identifiers in the same
        // order, so the results can differ only through longTerm.
        Result<SessionKeys, SecureError> phoneSide(const std::optional<SymmetricKey>& longTerm)
        {
            return SecureSession::deriveKeys(
                phone, host.publicKey(), phone.publicKey(), host.publicKey(), "phone-id", "mac-id", longTerm);
        }
        Result<SessionKeys, SecureError> hostSide(const std::optional<SymmetricKey>& longTerm)
        {
            return SecureSession::deriveKeys(
                host, phone.publicKey(), phone.publicKey(), host.publicKey(), "phone-id", "mac-id", longTerm);
        }

        // What the host makes of the phone's first frame.
        static Result<std::vector<Bytes>, SecureError> firstFrame(const SessionKeys& onPhone, const SessionKeys& onHost)
        {
            // Sealed with the phone's copy of the key and opened with the host's, so the frame
            // opens only if the two derivations agree on phoneToHost.
            FrameSealer sealer(onPhone.phoneToHost);
            FrameOpener opener(onHost.phoneToHost, 524288);
            const auto frame = sealer.seal(asBytes("{}"));
            // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in
            // a function that returns a Result. If sealing failed, the opener is given no bytes
            // and the test is already marked as failed.
            EXPECT_TRUE(frame);
            return opener.append(frame.value_or(Bytes()));
        }
    };

    TEST_F(FreshKeyPairs, BothRolesDeriveTheSameKeys)
    {
        // Covers a derivation without a long-term key and one where both sides hold the same one.
        for (const auto& longTerm : { std::optional<SymmetricKey>(), std::optional(filledKey(9)) }) {
            SCOPED_TRACE(longTerm ? "with long-term key" : "without long-term key");
            const auto onPhone = phoneSide(longTerm);
            const auto onHost = hostSide(longTerm);
            ASSERT_TRUE(onPhone && onHost);
            EXPECT_EQ(onPhone->phoneToHost, onHost->phoneToHost);
            EXPECT_EQ(onPhone->hostToPhone, onHost->hostToPhone);
            EXPECT_EQ(onPhone->udpPhoneToHost, onHost->udpPhoneToHost);
            EXPECT_EQ(onPhone->udpHostToPhone, onHost->udpHostToPhone);
            EXPECT_EQ(onPhone->longTerm, onHost->longTerm);
            EXPECT_EQ(onPhone->code, onHost->code);
            EXPECT_EQ(onPhone->code.size(), 6u);

            // Equal keys are also put to use: the frame sealed on the phone has to come out on the
            // host as exactly one message with the same bytes.
            const auto opened = firstFrame(*onPhone, *onHost);
            ASSERT_TRUE(opened);
            EXPECT_EQ(*opened, std::vector<Bytes> { toBytes("{}") });
        }
    }

    // The host's pair and the peer's key are the same in both calls, so X25519 gives the same
    // shared secret. Only the order of the two public key arguments differs, and that alone has to
    // change all five keys.
    TEST_F(FreshKeyPairs, SwappingThePublicKeysChangesEveryKey)
    {
        const auto keys = hostSide(std::nullopt);
        const auto swapped = SecureSession::deriveKeys(
            host, phone.publicKey(), host.publicKey(), phone.publicKey(), "phone-id", "mac-id", std::nullopt);
        ASSERT_TRUE(keys && swapped);
        EXPECT_NE(keys->phoneToHost, swapped->phoneToHost);
        EXPECT_NE(keys->hostToPhone, swapped->hostToPhone);
        EXPECT_NE(keys->udpPhoneToHost, swapped->udpPhoneToHost);
        EXPECT_NE(keys->udpHostToPhone, swapped->udpHostToPhone);
        EXPECT_NE(keys->longTerm, swapped->longTerm);
    }

    // Deriving keys cannot reveal that the sides hold different long-term keys, since neither sees
    // the other's. Both derivations succeed, and the mismatch appears as authenticationFailed when
    // the host opens the first frame. A key that only one side has counts as a mismatch too.
    TEST_F(FreshKeyPairs, DifferentLongTermKeysFailAtTheFirstFrame)
    {
        const struct {
            const char* name;
            std::optional<SymmetricKey> phoneKey;
            std::optional<SymmetricKey> hostKey;
        } cases[] = {
            { "different keys", filledKey(1), filledKey(2) },
            { "only the phone has one", filledKey(1), std::nullopt },
            { "only the host has one", std::nullopt, filledKey(1) },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto onPhone = phoneSide(c.phoneKey);
            const auto onHost = hostSide(c.hostKey);
            // Both sides have to succeed here, otherwise the test would not show that it is the
            // frame that fails.
            ASSERT_TRUE(onPhone && onHost);
            const auto opened = firstFrame(*onPhone, *onHost);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), SecureError::authenticationFailed);
        }
    }

    TEST_F(FreshKeyPairs, BadPublicKeysFailTheDerivation)
    {
        const Bytes hostPub(host.publicKey().begin(), host.publicKey().end());
        const Bytes phonePub(phone.publicKey().begin(), phone.publicKey().end());
        // One byte below and one byte above the required 32.
        const Bytes shorter(phonePub.begin(), phonePub.end() - 1);
        Bytes longer = phonePub;
        longer.push_back(0);
        // Has the right length, so it passes the length check and fails only in the key agreement,
        // with an error of its own.
        const Bytes lowOrder(32, 0);

        // The peer key and phonePub are separate arguments of deriveKeys, and both are checked: in
        // the "31-byte phonePub" case the peer key is fine and the derivation is still refused.
        const struct {
            const char* name;
            ByteView peerPub;
            ByteView phonePub;
            SecureError error;
        } cases[] = {
            { "31-byte peer key", shorter, phonePub, SecureError::badKeyLength },
            { "33-byte peer key", longer, phonePub, SecureError::badKeyLength },
            { "31-byte phonePub", phonePub, shorter, SecureError::badKeyLength },
            { "low-order peer key", lowOrder, lowOrder, SecureError::keyAgreementFailed },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto keys
                = SecureSession::deriveKeys(host, c.peerPub, c.phonePub, hostPub, "phone-id", "mac-id", std::nullopt);
            ASSERT_FALSE(keys);
            EXPECT_EQ(keys.error(), c.error);
        }
    }

} // namespace
} // namespace tessil
