// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/Hkdf.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using test::hexBytes;

    // Known-answer and limit tests for hkdfSha256. Each HkdfVector holds its byte strings as hex
    // text; the parameterised test decodes them, derives as many bytes as the expected output has
    // and compares the two. The vector's name becomes the suffix of the test name, so it has to be
    // unique and made of letters and digits. A separate test asks for more output than HKDF can
    // give and looks at the error and at what is left in the buffer.
    struct HkdfVector {
        const char* name;
        const char* inputKeyMaterial;
        const char* salt;
        const char* info;
        const char* output;
    };

    class HkdfTest : public testing::TestWithParam<HkdfVector> { };

    TEST_P(HkdfTest, MatchesRfc5869)
    {
        const auto& vector = GetParam();
        const Bytes expected = hexBytes(vector.output);
        // The size of this buffer is the requested length. The 42 bytes of A1 take one 32-byte
        // block and 10 bytes of a second, the 82 of A2 end 18 bytes into a third, so cut blocks
        // are covered too.
        Bytes out(expected.size());
        // The salt comes before the key material here, the reverse of the order in HkdfVector.
        ASSERT_TRUE(hkdfSha256(hexBytes(vector.salt), hexBytes(vector.inputKeyMaterial), hexBytes(vector.info), out));
        EXPECT_EQ(out, expected);
    }

    // RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
    INSTANTIATE_TEST_SUITE_P(Rfc5869, HkdfTest,
        testing::Values(
            HkdfVector {
                "A1Basic",
                "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
                "000102030405060708090a0b0c",
                "f0f1f2f3f4f5f6f7f8f9",
                "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865",
            },
            HkdfVector {
                "A2LongInputs",
                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
                "404142434445464748494a4b4c4d4e4f",
                "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
                "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
                "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
                "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
                "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
                "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
                "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                "cc30c58179ec3e87c14c01d5c1f3434f1d87",
            },
            HkdfVector {
                "A3EmptySaltAndInfo",
                "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
                "",
                "",
                "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8",
            }),
        [](const testing::TestParamInfo<HkdfVector>& tested) { return tested.param.name; });

    TEST(HkdfLimitTest, OutputBeyond255BlocksFailsAndIsZeroed)
    {
        // 255 * 32 is 8160 bytes, the most HKDF-SHA256 can give, so this is one byte over. The
        // 0xAA filling makes it visible that the failing call overwrites the whole buffer with
        // zeros.
        Bytes out(255 * 32 + 1, 0xAA);
        EXPECT_EQ(hkdfSha256({}, hexBytes("0b0b"), {}, out).error(), SecureError::cryptoFailure);
        EXPECT_EQ(out, Bytes(out.size(), 0));
    }

} // namespace
} // namespace tessil
