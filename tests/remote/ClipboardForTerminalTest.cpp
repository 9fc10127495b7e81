// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteOutput.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Compares what clipboardForTerminal leaves of a text: newlines, tabs and printable Unicode
    // stay, control characters and the right-to-left override go. Of an escape sequence only the
    // control bytes are dropped, so its printable rest remains.
    TEST(ClipboardForTerminal, KeepsLinesAndTabsAndDropsWhatWouldSteerTheTerminal)
    {
        using namespace std::string_literals;
        struct Case {
            std::string text;
            std::string shown;
        };
        // The s suffix keeps the bytes behind the NUL. A byte that is not valid UTF-8 becomes
        // U+FFFD.
        const Case cases[] = {
            { "two\nlines\tand a tab\n", "two\nlines\tand a tab\n" },
            { "Grüße ✓ 🇫🇷", "Grüße ✓ 🇫🇷" },
            { "\x1b]0;title\x07\x1b[2Jclear", "]0;title[2Jclear" },
            { "over\rwrite", "overwrite" },
            { "right\u202eto left", "rightto left" },
            { "nul\0byte"s, "nulbyte" },
            { "stray \x9b byte", "stray \uFFFD byte" },
            { "", "" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.shown);
            EXPECT_EQ(clipboardForTerminal(c.text), c.shown);
        }
    }

} // namespace
} // namespace tessil
