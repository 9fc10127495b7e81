// SPDX-License-Identifier: GPL-3.0-or-later
// The phone's clipboard messages through the whole server to the X clipboard and, for the paste, through the
// input thread to the focused window, as in the program.
#include "platform/qt/QtClipboard.h"

#include "LiveServer.h"
#include "RecordingWindow.h"
#include "Xclip.h"
#include "core/wire/Text.h"
#include "input/ThreadedInputQueue.h"
#include "platform/none/NoneBackends.h"
#include "platform/x11/X11EventService.h"
#include "platform/x11/X11KeyMapSource.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    constexpr std::size_t limit = 50000;
    const std::string flag = "🇫🇷"; // two scalars, one character

    std::string repeated(std::string_view piece, std::size_t times)
    {
        std::string text;
        text.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    }

    // 60,000 characters whose 50,000th is the flag: a cut by scalars or by UTF-16 units would split it, one by
    // bytes would split far earlier. Combining accents make the scalars outnumber the characters before it; with
    // characters of three and four bytes the whole is some 190 kB.
    struct LongText {
        std::string head = repeated("e\u0301", 1000) + repeated("日", limit - 1001);
        std::string whole = head + flag + repeated("🙂", 60000 - limit);
        std::string cut = head + flag;
    };

    std::size_t controlV(const RecordingWindow& window)
    {
        return static_cast<std::size_t>(std::count_if(window.keys().begin(), window.keys().end(),
            [](const ReceivedKey& key) { return key.keysym == XKB_KEY_v && (key.state & XCB_MOD_MASK_CONTROL); }));
    }

    class ClipboardThroughServerTest : public testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(input.whyUnavailable(), "");
            ASSERT_EQ(clipboard.whyUnavailable(), "");
            phone = live.pair();
            ASSERT_TRUE(phone);
        }

        // Made first: the window has the keyboard focus.
        RecordingWindow window;
        ThreadedInputQueue input { {
            .events = [] { return std::make_unique<X11EventService>(); },
            .actions = [](EventService&) { return std::make_unique<NoneDesktopActions>(); },
        } };
        X11KeyMapSource keyMaps;
        QtClipboard clipboard;
        LiveServer live { { .clipboard = &clipboard, .input = &input, .keyMaps = &keyMaps } };
        std::unique_ptr<TestPhone> phone;
    };

    TEST_F(ClipboardThroughServerTest, TextFromThePhoneIsCutToItsFirst50000Characters)
    {
        LongText text;
        ASSERT_EQ(characterCount(text.whole), 60000u);
        phone->send(msg::ClipboardSet { .text = text.whole, .paste = false });
        ASSERT_TRUE(phone->roundTrip());
        auto read = xclipRead();
        ASSERT_TRUE(read);
        EXPECT_EQ(characterCount(*read), limit);
        EXPECT_TRUE(*read == text.cut) << "ends with "
                                       << read->substr(read->size() - std::min<std::size_t>(read->size(), 12));
        // What the phone reads back is that same text.
        EXPECT_EQ(phone->received<msg::Clipboard>().back().value, text.cut);
    }

    TEST_F(ClipboardThroughServerTest, TextForThePhoneIsCutToItsFirst50000Characters)
    {
        LongText text;
        XclipOwner owner(text.whole);
        ASSERT_TRUE(owner.owning());
        ASSERT_TRUE(phone->roundTrip());
        const std::string read = phone->received<msg::Clipboard>().back().value;
        EXPECT_EQ(characterCount(read), limit);
        EXPECT_TRUE(read == text.cut) << "ends with "
                                      << read.substr(read.size() - std::min<std::size_t>(read.size(), 12));
    }

    TEST_F(ClipboardThroughServerTest, AnImageOnlyClipboardReachesThePhoneAsTheEmptyText)
    {
        XclipOwner owner("\x89PNG\r\n\x1a\n", "image/png");
        ASSERT_TRUE(owner.owning());
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(phone->received<msg::Clipboard>().back().value, "");
    }

    TEST_F(ClipboardThroughServerTest, PasteTypesControlVIntoTheFocusedWindowAfterTheTextIsSet)
    {
        // Without paste, no key.
        phone->send(msg::ClipboardSet { .text = "kept", .paste = false });
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(phone->received<msg::Clipboard>().back().value, "kept");

        const auto sent = std::chrono::steady_clock::now();
        phone->send(msg::ClipboardSet { .text = "pasted", .paste = true });
        // The clipboard holds the text by the time the reply to a later request leaves.
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(phone->received<msg::Clipboard>().back().value, "pasted");
        ASSERT_TRUE(window.waitUntil([&] { return controlV(window) > 0; }, std::chrono::seconds(10)))
            << "no Control-V reached the window";
        const auto seen = std::chrono::steady_clock::now() - sent;
        // The stroke waits 0.08 s on the input thread; this side can only see it late, never early.
        EXPECT_GE(seen, std::chrono::milliseconds(60));
        EXPECT_EQ(controlV(window), 1u);
        EXPECT_EQ(xclipRead(), "pasted");
    }

} // namespace
} // namespace tessil
