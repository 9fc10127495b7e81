// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/TerminalText.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    TEST(TerminalText, DropsWhatATerminalWouldObey)
    {
        struct Case {
            const char* title;
            std::string_view text;
            std::string_view safe;
        };
        // A \x escape takes every hex digit that follows, so those texts are split where a letter comes next.
        for (const Case& tested : {
                 Case { "plain and accented text stays", "Zoë’s Phone 📱", "Zoë’s Phone 📱" },
                 Case { "escape sequences", "\x1b[2J\x1b]0;x\x07Phone", "[2J]0;xPhone" },
                 Case { "newline, tab, carriage return, NUL", std::string_view("A\nB\tC\rD\0E", 9), "ABCDE" },
                 Case { "C1 control U+009B, a one-character CSI", "A\u009B31mB", "A31mB" },
                 Case { "bidirectional override and isolate", "\u202Egnp.exe\u2066x", "gnp.exex" },
                 Case { "zero-width joiner and BOM", "a\u200D\uFEFFb", "ab" },
                 Case { "line and paragraph separators", "a\u2028b\u2029c", "abc" },
                 Case { "a raw 0x9B byte and a cut sequence",
                     "a\x9B"
                     "b\xE2\x80",
                     "a\uFFFDb\uFFFD\uFFFD" },
             }) {
            SCOPED_TRACE(tested.title);
            EXPECT_EQ(terminalSafeText(tested.text), tested.safe);
        }
    }

} // namespace
} // namespace tessil
