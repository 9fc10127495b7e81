// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/ChaChaPoly.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using test::hexBytes;

    // RFC 8439 section 2.8.2. Its nonce is the constant 07000000 and an 8-byte IV, not a counter nonce.
    struct Rfc8439 : testing::Test {
        // The result is dereferenced unchecked, so the text must stay at 64 digits, which make the
        // 32 key bytes.
        const SymmetricKey key
            = *SymmetricKey::fromBytes(hexBytes("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
        // The array starts uninitialized and the copy is not bounded by its size, so the text must
        // give exactly 12 bytes.
        const ChaChaPoly::Nonce nonce = [] {
            ChaChaPoly::Nonce bytes;
            const Bytes hex = hexBytes("070000004041424344454647");
            std::copy(hex.begin(), hex.end(), bytes.begin());
            return bytes;
        }();
        const Bytes associatedData = hexBytes("50515253c0c1c2c3c4c5c6c7");
        const Bytes plaintext = toBytes("Ladies and Gentlemen of the class of '99: If I could offer you only one tip "
                                        "for the future, sunscreen would be it.");
        // The first 114 bytes are the ciphertext, as long as the plaintext; the last row is the
        // 16-byte tag.
        const Bytes sealed = hexBytes("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                                      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                                      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                                      "3ff4def08e4b7a9de576d26586cec64b6116"
                                      "1ae10b594f09e26a7e902ecbd0600691");
    };

    TEST_F(Rfc8439, SealsToTheRfcCiphertextAndTag)
    {
        // The direction is fixed when the cipher is built; MisuseIsRefused shows that the other
        // operation then fails.
        ChaChaPoly cipher(key, ChaChaPoly::Direction::seal);
        Bytes out(plaintext.size() + ChaChaPoly::tagSize);
        ASSERT_TRUE(cipher.seal(nonce, associatedData, plaintext, out));
        EXPECT_EQ(out, sealed);
        // The context is reused: the same message again gives the same bytes.
        ASSERT_TRUE(cipher.seal(nonce, associatedData, plaintext, out));
        EXPECT_EQ(out, sealed);
    }

    TEST_F(Rfc8439, OpensTheRfcCiphertext)
    {
        ChaChaPoly cipher(key, ChaChaPoly::Direction::open);
        Bytes out(plaintext.size());
        ASSERT_TRUE(cipher.open(nonce, associatedData, sealed, out));
        EXPECT_EQ(out, plaintext);
    }

    // Alters one input at a time (message, associated data, nonce) against a single opener, so the
    // final successful open also shows that a refusal leaves no lasting state in the cipher.
    TEST_F(Rfc8439, AnyChangeFailsAuthenticationAndLeavesNoPlaintext)
    {
        ChaChaPoly cipher(key, ChaChaPoly::Direction::open);
        // The buffer is filled with 0xAA first, so finding zeros proves that open cleared it and
        // didn't merely leave it alone. ASSERT_FALSE returns from the lambda only, so the
        // remaining cases still run.
        const auto expectRefused = [&](const ChaChaPoly::Nonce& n, const Bytes& aad, const Bytes& message) {
            Bytes out(plaintext.size(), 0xAA);
            const auto opened = cipher.open(n, aad, message, out);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), SecureError::authenticationFailed);
            EXPECT_EQ(out, Bytes(out.size(), 0));
        };
        // First and last ciphertext bytes (0 and 113), then first and last tag bytes (114 and
        // 129).
        for (std::size_t i : { std::size_t(0), plaintext.size() - 1, plaintext.size(), sealed.size() - 1 }) {
            SCOPED_TRACE(i);
            Bytes changed = sealed;
            changed[i] ^= 0x01;
            expectRefused(nonce, associatedData, changed);
        }
        Bytes changedData = associatedData;
        changedData[0] ^= 0x80;
        expectRefused(nonce, changedData, sealed);
        // Index 11 is the last of the 12 nonce bytes.
        ChaChaPoly::Nonce changedNonce = nonce;
        changedNonce[11] ^= 0x01;
        expectRefused(changedNonce, associatedData, sealed);
        // Opening works again after all those failures.
        Bytes out(plaintext.size());
        EXPECT_TRUE(cipher.open(nonce, associatedData, sealed, out));
    }

    TEST_F(Rfc8439, MisuseIsRefused)
    {
        ChaChaPoly sealer(key, ChaChaPoly::Direction::seal);
        ChaChaPoly opener(key, ChaChaPoly::Direction::open);
        // 130 bytes are enough for either operation, so the two refusals below can come only from
        // the wrong direction.
        Bytes out(sealed.size());
        EXPECT_EQ(sealer.open(nonce, associatedData, sealed, out).error(), SecureError::cryptoFailure);
        EXPECT_EQ(opener.seal(nonce, associatedData, plaintext, out).error(), SecureError::cryptoFailure);
        // Sealing needs 114 + 16 = 130 bytes of output; 129 is the largest size that must be
        // refused.
        Bytes small(sealed.size() - 1);
        EXPECT_EQ(sealer.seal(nonce, associatedData, plaintext, small).error(), SecureError::bufferTooSmall);
        // Fifteen bytes can't even hold a tag. That is reported as a failed authentication, not as
        // a buffer error, so callers see one error for each kind of bad message.
        EXPECT_EQ(opener.open(nonce, associatedData, Bytes(ChaChaPoly::tagSize - 1), out).error(),
            SecureError::authenticationFailed);
    }

} // namespace
} // namespace tessil
