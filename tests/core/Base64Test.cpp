// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/Base64.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Holds Base64 to one exact text per byte string, in both directions. A vector table runs
    // through encoder and decoder separately, so an error shared by both can't cancel out; a round
    // trip then covers every byte value, and a list of near misses must each decode to nullopt.
    TEST(Base64, MatchesTheStandardVectorsBothWays)
    {
        // RFC 4648, section 10.
        const std::pair<const char*, const char*> vectors[] = {
            { "", "" },
            { "f", "Zg==" },
            { "fo", "Zm8=" },
            { "foo", "Zm9v" },
            { "foob", "Zm9vYg==" },
            { "fooba", "Zm9vYmE=" },
            { "foobar", "Zm9vYmFy" },
        };
        for (const auto& [plain, encoded] : vectors) {
            SCOPED_TRACE(encoded);
            EXPECT_EQ(base64Encode(asBytes(plain)), encoded);
            EXPECT_EQ(base64Decode(encoded), toBytes(plain));
        }
        // 256 is 3 * 85 + 1, so besides covering each byte value this input ends in a one-byte
        // group and needs two padding characters.
        const Bytes all = [] {
            Bytes bytes(256);
            for (int i = 0; i < 256; ++i)
                bytes[i] = static_cast<std::uint8_t>(i);
            return bytes;
        }();
        EXPECT_EQ(base64Decode(base64Encode(all)), all);
        // The bits split into 62, 63 and 60, giving '+', '/' and '8': both symbols that the URL
        // alphabet replaces.
        EXPECT_EQ(base64Encode(Bytes { 0xFB, 0xFF }), "+/8=");
    }

    TEST(Base64, RefusesEverythingButTheOneSpelling)
    {
        const char* refused[] = {
            "Zg", // unpadded
            "Zg=", // short padding
            "Zg===", // long padding
            "=Zg=",
            "Zg==Zg==", // padding inside
            "Zh==", // bits after the last byte
            "Zm9=", // likewise for two bytes
            "Zm9v\n", // line break
            "Zm 9v",
            "Zm9-", // URL alphabet
            "Zm9_",
            "====",
            "A===",
        };
        for (const char* text : refused) {
            SCOPED_TRACE(text);
            EXPECT_EQ(base64Decode(text), std::nullopt);
        }
    }

} // namespace
} // namespace tessil
