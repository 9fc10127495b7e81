// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tessil {
namespace {

    TEST(Text, CutsPlainText)
    {
        EXPECT_EQ(firstCharacters("Office Desk", 6), "Office");
        EXPECT_EQ(firstCharacters("Office Desk", 0), "");
        EXPECT_EQ(firstCharacters("Office Desk", 11), "Office Desk");
        EXPECT_EQ(firstCharacters("Office Desk", 1000), "Office Desk");
        EXPECT_EQ(firstCharacters("", 3), "");
        EXPECT_EQ(characterCount("Office Desk"), 11u);
        EXPECT_EQ(characterCount(""), 0u);
    }

    struct ClusterCase {
        const char* name;
        std::string text;
        std::size_t count;
        std::string cut; // firstCharacters(text, count)
        std::size_t total; // characterCount(text)
    };

    class TextClusters : public testing::TestWithParam<ClusterCase> { };

    TEST_P(TextClusters, NeverSplitsACharacter)
    {
        const auto& tested = GetParam();
        EXPECT_EQ(firstCharacters(tested.text, tested.count), tested.cut);
        EXPECT_EQ(characterCount(tested.text), tested.total);
    }

    // 🇩🇪 🇫🇷: two regional indicators each. 👨‍👩‍👧: man, ZWJ, woman, ZWJ, girl.
    const std::string germany = "\U0001F1E9\U0001F1EA";
    const std::string france = "\U0001F1EB\U0001F1F7";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

    INSTANTIATE_TEST_SUITE_P(Graphemes, TextClusters,
        testing::Values(ClusterCase { "FlagAtTheBoundary", "a" + germany + france, 2, "a" + germany, 3 },
            // Indicators pair up from the start of their run, so the odd one is alone at the end.
            ClusterCase { "OddRunOfRegionalIndicators", germany + france.substr(0, 4) + "b", 2,
                germany + france.substr(0, 4), 3 },
            ClusterCase { "ZwjFamilyIsOne", family + "x", 1, family, 2 },
            ClusterCase { "SkinToneModifierIsPartOfTheEmoji", "\U0001F44D\U0001F3FD!", 1, "\U0001F44D\U0001F3FD", 2 },
            ClusterCase { "CombiningMarksStayWithTheirLetter", "e\u0301\u0302f", 1, "e\u0301\u0302", 2 },
            ClusterCase { "CrLfIsOne", "a\r\nb", 2, "a\r\n", 3 }, ClusterCase { "LfCrIsTwo", "a\n\rb", 2, "a\n", 4 },
            ClusterCase { "HangulJamoFormOneSyllable", "\u1100\u1161\u11A8\u1100", 1, "\u1100\u1161\u11A8", 2 },
            ClusterCase { "CountPastTheEnd", "e\u0301" + family, 5, "e\u0301" + family, 2 }),
        [](const testing::TestParamInfo<ClusterCase>& tested) { return std::string(tested.param.name); });

    struct InvalidCase {
        const char* name;
        std::string text;
        std::size_t total;
    };

    class TextInvalidUtf8 : public testing::TestWithParam<InvalidCase> { };

    // Each byte that begins no well-formed sequence is a character of its own and is kept as it is.
    TEST_P(TextInvalidUtf8, CountsEachStrayByteAndCutsAPrefix)
    {
        const auto& tested = GetParam();
        // An exact-size heap copy: a read past the end is caught by AddressSanitizer (a std::string would
        // hide a one-byte overread behind its terminator).
        auto exact = std::make_unique<char[]>(tested.text.size());
        std::copy(tested.text.begin(), tested.text.end(), exact.get());
        std::string_view text(exact.get(), tested.text.size());

        EXPECT_EQ(characterCount(text), tested.total);
        for (std::size_t count = 0; count <= tested.total + 1; ++count) {
            SCOPED_TRACE("count " + std::to_string(count));
            auto cut = firstCharacters(text, count);
            EXPECT_EQ(cut, text.substr(0, cut.size()));
            EXPECT_EQ(characterCount(cut), std::min(count, tested.total));
        }
        EXPECT_EQ(firstCharacters(text, tested.total), text);
    }

    INSTANTIATE_TEST_SUITE_P(MalformedUtf8, TextInvalidUtf8,
        testing::Values(InvalidCase { "TruncatedThreeByteSequenceAtTheEnd", "ab\xE2\x82", 4 },
            InvalidCase { "TruncatedFourByteSequenceAtTheEnd", "\xF0\x9F\x98", 3 },
            InvalidCase { "LoneContinuationBytes",
                "\x80\xBF"
                "a\x80",
                4 },
            InvalidCase { "OverlongSlash", "\xC0\xAF\xE0\x80\xAF", 5 },
            InvalidCase { "EncodedSurrogate", "\xED\xA0\x80", 3 },
            InvalidCase { "PastTheLastScalar", "\xF4\x90\x80\x80", 4 },
            InvalidCase { "NeverValidBytes", "\xFE\xFF", 2 },
            // The mark after a stray byte has no letter to join and starts a character of its own.
            InvalidCase { "CombiningMarkAfterAStrayByte", "\xFF\xCC\x81", 2 },
            InvalidCase { "StrayByteInsideAFlag", "\xF0\x9F\x87\xA9\xFF\xF0\x9F\x87\xAA", 3 },
            InvalidCase { "ValidTextAroundAStrayByte", "e\xCC\x81\x80\r\n", 3 }),
        [](const testing::TestParamInfo<InvalidCase>& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace tessil
