// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/LineBuffer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessil {
namespace {

    // Tests how LineBuffer cuts a byte stream into lines at each newline and holds back the
    // unfinished rest. A table drives most of them: every AppendCase feeds its appends in order to
    // one buffer, compares the lines or the error of each call, and at the end drains the buffer
    // to see what was still held. This helper turns the returned lines into strings, so that they
    // compare with the table and print readably on failure. Two tests outside the table cover
    // repeated draining and arbitrary binary bytes.
    std::vector<std::string> texts(const std::vector<Bytes>& lines)
    {
        std::vector<std::string> result;
        for (const auto& line : lines)
            result.emplace_back(asText(line));
        return result;
    }

    // One append call and its expected outcome. An empty list and nullopt differ: the first is a
    // call that succeeds without completing a line, the second a call that fails.
    struct Append {
        std::string bytes;
        // The lines this call hands out, or nothing when it fails with lineTooLong.
        std::optional<std::vector<std::string>> lines;
    };

    Append gives(std::string bytes, std::vector<std::string> lines)
    {
        return { std::move(bytes), std::move(lines) };
    }
    Append fails(std::string bytes)
    {
        return { std::move(bytes), std::nullopt };
    }

    struct AppendCase {
        const char* name;
        // The most bytes that may stay open after a call; a complete line may be longer.
        std::size_t maxLine;
        std::vector<Append> appends;
        // What drain returns after the last append. After a failing call this is the open line
        // that was too long, since the failure leaves it in the buffer.
        std::string restAfterwards;
    };

    // The first is exactly as long as the limit most cases use, the second is well above it.
    const std::string open4096(4096, 'x');
    const std::string long5000(5000, 'y');

    class LineBufferAppend : public testing::TestWithParam<AppendCase> { };

    TEST_P(LineBufferAppend, HandsOutCompleteLinesAndBoundsTheRest)
    {
        const auto& tested = GetParam();
        // One buffer serves all steps of a case, so an open line carries over: "ab", "" and "c\nd"
        // together give "abc" and leave "d".
        LineBuffer buffer(tested.maxLine);
        for (std::size_t i = 0; i < tested.appends.size(); ++i) {
            SCOPED_TRACE("append " + std::to_string(i));
            const auto& step = tested.appends[i];
            auto lines = buffer.append(asBytes(step.bytes));
            if (step.lines) {
                ASSERT_TRUE(lines);
                EXPECT_EQ(texts(*lines), *step.lines);
            } else {
                ASSERT_FALSE(lines);
                EXPECT_EQ(lines.error(), LineBufferError::lineTooLong);
            }
        }
        // Runs after failing steps as well: with a limit of 4, "abc" and then "de" fail, yet all
        // of "abcde" comes out here.
        EXPECT_EQ(asText(buffer.drain()), tested.restAfterwards);
    }

    INSTANTIATE_TEST_SUITE_P(Framing, LineBufferAppend,
        testing::Values(
            AppendCase { "KeepsTheUnfinishedLine", 4096, { gives("{\"a\":1}\n{\"b\"", { "{\"a\":1}" }) }, "{\"b\"" },
            AppendCase { "DoubledNewlinesGiveEmptyLines", 4096, { gives("\n\nA", { "", "" }) }, "A" },
            AppendCase { "CarriageReturnStaysInTheLine", 4096, { gives("{\"a\":1}\r\n", { "{\"a\":1}\r" }) }, "" },
            AppendCase { "LineCompletedOverSeveralCalls", 4096,
                { gives("ab", {}), gives("", {}), gives("c\nd", { "abc" }), gives("e\nf\n", { "de", "f" }) }, "" },
            AppendCase { "RestOfExactlyMaxLineIsKept", 4096, { gives(open4096, {}) }, open4096 },
            AppendCase { "OneByteMoreThanMaxLineFails", 4096, { gives(open4096, {}), fails("z") }, open4096 + "z" },
            AppendCase { "LongLineCompleteInOneCallIsHandedOut", 4096, { gives(long5000 + "\n", { long5000 }) }, "" },
            // Only what is left open at the end of a call counts, not what was held on the way.
            AppendCase { "LongLineCompletedByALaterCallIsHandedOut", 4,
                { gives("abc", {}), gives("defg\nhi", { "abcdefg" }) }, "hi" },
            AppendCase { "LinesOfAFailingCallAreDropped", 4096, { fails("{\"a\":1}\n" + long5000) }, long5000 },
            AppendCase { "OpenLineGrowingPastTheLimitFails", 4, { gives("abc", {}), fails("de") }, "abcde" },
            AppendCase { "ZeroLimitAcceptsOnlyCompleteLines", 0, { gives("a\n", { "a" }), fails("b") }, "b" }),
        [](const testing::TestParamInfo<AppendCase>& tested) { return std::string(tested.param.name); });

    TEST(LineBuffer, DrainHandsOverTheRestOnce)
    {
        LineBuffer buffer(4096);
        auto lines = buffer.append(asBytes("{\"a\":1}\n\x01\x02"));
        ASSERT_TRUE(lines);
        EXPECT_EQ(texts(*lines), std::vector<std::string> { "{\"a\":1}" });
        EXPECT_EQ(buffer.drain(), (Bytes { 0x01, 0x02 }));
        // The first drain emptied the buffer, so the same bytes are not handed out twice.
        EXPECT_TRUE(buffer.drain().empty());
    }

    TEST(LineBuffer, BinaryBytesPassThroughUntouched)
    {
        Bytes stream;
        // The counter is an int because a std::uint8_t could never reach 256 and the loop would
        // not end. The newline is left out, as it would split the line, which leaves 255 different
        // bytes.
        for (int value = 0; value < 256; ++value) {
            if (value != '\n')
                stream.push_back(static_cast<std::uint8_t>(value));
        }
        Bytes line = stream;
        stream.push_back('\n');
        // A zero byte after the newline has to stay as the open rest; it does not count as the end
        // of the data.
        stream.push_back(0x00);

        LineBuffer buffer(4096);
        auto lines = buffer.append(stream);
        ASSERT_TRUE(lines);
        ASSERT_EQ(lines->size(), 1u);
        EXPECT_EQ(lines->front(), line);
        EXPECT_EQ(buffer.drain(), Bytes { 0x00 });
    }

} // namespace
} // namespace tessil
