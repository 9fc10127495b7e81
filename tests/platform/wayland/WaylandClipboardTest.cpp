// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandClipboard.h"

#include "EventLoop.h"

#include <QProcess>

#include <gtest/gtest.h>

// Beside a headless sway of its own, against wl-copy and wl-paste.

namespace tessil {
namespace {

    // Copies the text with wl-copy, which stays in the background serving it until the clipboard changes.
    void wlCopy(const std::string& text)
    {
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), {});
        copy.write(QByteArray::fromStdString(text));
        copy.closeWriteChannel();
        ASSERT_TRUE(copy.waitForFinished(10000));
    }

    // Pastes with wl-paste while this thread's event loop runs, so that a text this process serves is sent.
    std::string wlPaste()
    {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") });
        EXPECT_TRUE(waitUntil([&] { return paste.state() == QProcess::NotRunning; }));
        return paste.readAllStandardOutput().toStdString();
    }

    std::string longText()
    {
        // 60,000 characters, well over what a pipe holds at once.
        std::string text;
        for (int i = 0; i < 20000; ++i)
            text += "aé€";
        return text;
    }

    struct ClipboardCase {
        const char* name;
        std::string text;
    };

    class WaylandClipboardTest : public ::testing::TestWithParam<ClipboardCase> {
    protected:
        WaylandClipboard clipboard;
    };

    TEST_P(WaylandClipboardTest, ReadsWhatAnotherClientCopied)
    {
        ASSERT_EQ(clipboard.whyUnavailable(), "");
        wlCopy(GetParam().text);
        EXPECT_TRUE(waitUntil([&] { return clipboard.text() == GetParam().text; }))
            << clipboard.text().size() << " bytes";
    }

    TEST_P(WaylandClipboardTest, ServesWhatItSetToAnotherClient)
    {
        clipboard.setText(GetParam().text);
        EXPECT_EQ(clipboard.text(), GetParam().text);
        EXPECT_EQ(wlPaste(), GetParam().text);
    }

    INSTANTIATE_TEST_SUITE_P(Texts, WaylandClipboardTest,
        ::testing::Values(ClipboardCase { "short", "héllo ✓ 😀\nline two" }, ClipboardCase { "long", longText() }),
        [](const ::testing::TestParamInfo<ClipboardCase>& tested) { return std::string(tested.param.name); });

    TEST(WaylandClipboardReplacedTest, TextCopiedElsewhereReplacesItsOwn)
    {
        WaylandClipboard clipboard;
        clipboard.setText("mine");
        wlCopy("theirs");
        EXPECT_TRUE(waitUntil([&] { return clipboard.text() == "theirs"; }));
        clipboard.setText("mine again");
        EXPECT_EQ(wlPaste(), "mine again");
    }

} // namespace
} // namespace tessil
