// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/X25519KeyPair.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using test::hexBytes;

    using Secret = std::array<std::uint8_t, X25519KeyPair::keySize>;

    // Tests key pairs and key agreement for X25519, through the factories that make a pair and
    // through agree, which writes the shared secret into the caller's array. Published vectors fix
    // the public keys and the secret, and generated pairs must agree with each other. Inputs of a
    // wrong length and points of small order must be refused with their own error and leave the
    // output array zeroed. The helper below builds a pair from hexadecimal text for the tests that
    // need known keys.
    X25519KeyPair pairOf(std::string_view privateHex)
    {
        auto pair = X25519KeyPair::fromPrivateBytes(hexBytes(privateHex));
        EXPECT_TRUE(pair.has_value());
        return std::move(*pair);
    }

    // RFC 7748 section 6.1.
    TEST(X25519KeyPairTest, AgreesOnTheRfc7748SharedSecret)
    {
        const auto alice = pairOf("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
        const auto bob = pairOf("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
        // The public keys are derived from the private bytes, so they are checked first; a wrong
        // derivation shows here and not as a puzzling difference in the secrets.
        EXPECT_EQ(Bytes(alice.publicKey().begin(), alice.publicKey().end()),
            hexBytes("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        EXPECT_EQ(Bytes(bob.publicKey().begin(), bob.publicKey().end()),
            hexBytes("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));

        const auto shared = hexBytes("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        Secret aliceSecret;
        Secret bobSecret;
        // Each side combines its own private key with the other's public key, and both results are
        // compared with the published value. Agreement between the two alone could also come from
        // a shared mistake.
        ASSERT_TRUE(alice.agree(bob.publicKey(), aliceSecret));
        ASSERT_TRUE(bob.agree(alice.publicKey(), bobSecret));
        EXPECT_EQ(Bytes(aliceSecret.begin(), aliceSecret.end()), shared);
        EXPECT_EQ(Bytes(bobSecret.begin(), bobSecret.end()), shared);
    }

    TEST(X25519KeyPairTest, GeneratedPairsAreFreshAndAgree)
    {
        auto one = X25519KeyPair::generate();
        auto other = X25519KeyPair::generate();
        ASSERT_TRUE(one && other);
        // Two pairs with the same public key would mean that generate does not draw fresh
        // randomness.
        EXPECT_NE(one->publicKey(), other->publicKey());

        Secret oneSecret;
        Secret otherSecret;
        ASSERT_TRUE(one->agree(other->publicKey(), oneSecret));
        ASSERT_TRUE(other->agree(one->publicKey(), otherSecret));
        EXPECT_EQ(oneSecret, otherSecret);
    }

    TEST(X25519KeyPairTest, KeysOfTheWrongLengthAreRefused)
    {
        // No bytes at all, one too few and one too many; the length of 32 lies between the last
        // two.
        for (std::size_t size : { 0, 31, 33 }) {
            SCOPED_TRACE(size);
            EXPECT_EQ(X25519KeyPair::fromPrivateBytes(Bytes(size, 1)).error(), SecureError::badKeyLength);

            const auto pair = X25519KeyPair::generate();
            ASSERT_TRUE(pair);
            Secret secret;
            // The pattern makes the later check mean something: the array can equal Secret {} only
            // if agree overwrote it on its way to the error.
            secret.fill(0xAA);
            EXPECT_EQ(pair->agree(Bytes(size, 9), secret).error(), SecureError::badKeyLength);
            EXPECT_EQ(secret, Secret {});
        }
    }

    struct LowOrderPoint {
        const char* name;
        const char* hex;
    };

    class X25519LowOrderTest : public testing::TestWithParam<LowOrderPoint> { };

    // Points of small order give an all-zero secret whatever the private key: an attacker's choice
    // that would fix the session's keys.
    TEST_P(X25519LowOrderTest, GivesNoSharedSecret)
    {
        // A fresh private key for each point, since the refusal must not depend on which key meets
        // it.
        const auto pair = X25519KeyPair::generate();
        ASSERT_TRUE(pair);
        Secret secret;
        secret.fill(0xAA);
        const auto agreed = pair->agree(hexBytes(GetParam().hex), secret);
        // The result must be a failure before its error is read. A length of 32 is valid here, so
        // the error has to be keyAgreementFailed and not badKeyLength.
        ASSERT_FALSE(agreed);
        EXPECT_EQ(agreed.error(), SecureError::keyAgreementFailed);
        EXPECT_EQ(secret, Secret {});
    }

    INSTANTIATE_TEST_SUITE_P(Points, X25519LowOrderTest,
        testing::Values(LowOrderPoint { "zero", "0000000000000000000000000000000000000000000000000000000000000000" },
            LowOrderPoint { "one", "0100000000000000000000000000000000000000000000000000000000000000" },
            LowOrderPoint { "order8a", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800" },
            LowOrderPoint { "order8b", "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157" },
            LowOrderPoint { "pMinusOne", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" },
            LowOrderPoint { "p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" },
            LowOrderPoint { "pPlusOne", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" },
            // The top bit is ignored (RFC 7748 section 5), so these are zero and one again.
            LowOrderPoint { "zeroHighBit", "0000000000000000000000000000000000000000000000000000000000000080" },
            LowOrderPoint { "oneHighBit", "0100000000000000000000000000000000000000000000000000000000000080" }),
        [](const testing::TestParamInfo<LowOrderPoint>& tested) { return tested.param.name; });

} // namespace
} // namespace tessil
