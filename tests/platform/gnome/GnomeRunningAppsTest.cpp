// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeRunningApps.h"
#include "platform/gnome/GnomeClipboard.h"

#include "GnomeShell.h"
#include "windowlist/WindowListSuite.h"

// Beside a headless gnome-shell of its own with Tessil's extension installed (scripts/with-gnome.sh --shell).

namespace tessil {
namespace {

    using test::TestWindow;

    struct GnomeWindowList {
        using Apps = GnomeRunningApps;
        static void prepare() { EXPECT_TRUE(test::setExtensionEnabled(true)) << "the extension did not start"; }
        // The headless shell's focus is not asserted: which window it gives it is the shell's choice.
        static constexpr bool focusFollowsWindows = false;
        static void expectFocused(const std::string&) { }
    };

} // namespace

namespace test {
    INSTANTIATE_TYPED_TEST_SUITE_P(Gnome, WindowListTest, GnomeWindowList);
    // Which of the windows open before the list started has the focus is the headless shell's choice.
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowListStartTest);
} // namespace test

namespace {

    using GnomeRunningAppsTest = test::WindowListTest<GnomeWindowList>;

    TEST_F(GnomeRunningAppsTest, WithoutTheExtensionTheListSaysHowToGetItAndEnablingItIsTold)
    {
        TestWindow writer("org.example.Writer", "Draft");
        ASSERT_TRUE(test::setExtensionEnabled(false));
        EXPECT_TRUE(apps->list().empty());
        EXPECT_EQ(apps->whyUnavailable().rfind("the list of running applications cannot be read: install and enable "
                                               "the GNOME Shell extension tessil@tessil.app",
                      0),
            0u)
            << apps->whyUnavailable();
        changes = 0;
        ASSERT_TRUE(test::setExtensionEnabled(true));
        EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
        EXPECT_TRUE(waitUntil([&] { return apps->list().size() == 1; }));
        EXPECT_EQ(apps->whyUnavailable(), "");
    }

    struct ClipboardCase {
        const char* name;
        std::string text;
    };

    class GnomeClipboardTest : public ::testing::TestWithParam<ClipboardCase> { };

    // Set by one and read by another, through the shell's clipboard. (That another Wayland client sees it is not
    // tested: the headless seat has no keyboard, so no client of the tests gets the focus a paste needs.)
    TEST_P(GnomeClipboardTest, TextSetThroughTheShellIsReadBack)
    {
        ASSERT_TRUE(test::setExtensionEnabled(true));
        GnomeClipboard setter;
        ASSERT_EQ(setter.whyUnavailable(), "");
        setter.setText(GetParam().text);
        GnomeClipboard reader;
        EXPECT_TRUE(waitUntil([&] { return reader.text() == GetParam().text; })) << reader.text().size() << " bytes";
    }

    INSTANTIATE_TEST_SUITE_P(Texts, GnomeClipboardTest,
        ::testing::Values(ClipboardCase { "short", "héllo ✓ 😀\nline two" },
            ClipboardCase { "long",
                [] {
                    std::string text;
                    for (int i = 0; i < 20000; ++i)
                        text += "aé€";
                    return text;
                }() }),
        [](const ::testing::TestParamInfo<ClipboardCase>& tested) { return std::string(tested.param.name); });

    // As the paste's clipboard: the text of before the paste comes back only over the paste's own. A phone's text
    // is set through the main clipboard, another caller of the same shell.
    TEST(GnomePasteBoardTest, PutsTheOldTextBackOnlyOverThePastesOwn)
    {
        ASSERT_TRUE(test::setExtensionEnabled(true));
        GnomeClipboard phone;
        GnomeClipboard pasteBoard;
        phone.setText("before");

        pasteBoard.place("é€ж");
        EXPECT_EQ(phone.text(), "é€ж");
        EXPECT_TRUE(pasteBoard.holdsPlaced());
        phone.setText("from the phone ✓");
        EXPECT_FALSE(pasteBoard.holdsPlaced());
        EXPECT_FALSE(pasteBoard.restore("before"));
        EXPECT_EQ(phone.text(), "from the phone ✓");

        // Untouched, it comes back, once.
        pasteBoard.place("ж");
        EXPECT_TRUE(pasteBoard.restore("before"));
        EXPECT_EQ(phone.text(), "before");
        EXPECT_FALSE(pasteBoard.restore("again"));
        EXPECT_EQ(phone.text(), "before");

        // The extension switched off and on in between may have missed a change: nothing is put back.
        pasteBoard.place("ж");
        ASSERT_TRUE(test::setExtensionEnabled(false));
        ASSERT_TRUE(test::setExtensionEnabled(true));
        EXPECT_FALSE(pasteBoard.restore("before"));
        EXPECT_EQ(phone.text(), "ж");
    }

    TEST(GnomeClipboardMissingTest, WithoutTheExtensionTheReasonSaysWhatThePortalLacks)
    {
        GnomeClipboard clipboard;
        EXPECT_EQ(clipboard.whyUnavailable(),
            "the clipboard cannot be reached: install and enable the GNOME Shell extension tessil@tessil.app; GNOME "
            "offers no clipboard to programs and this desktop portal has no Clipboard interface (xdg-desktop-portal "
            "1.18 or later has one)");
        EXPECT_EQ(clipboard.text(), "");
        ASSERT_TRUE(test::setExtensionEnabled(true));
        clipboard.setText("now it answers");
        EXPECT_EQ(clipboard.whyUnavailable(), "");
        EXPECT_EQ(clipboard.text(), "now it answers");
    }

} // namespace
} // namespace tessil
