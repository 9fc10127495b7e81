// SPDX-License-Identifier: GPL-3.0-or-later
// The clipboard of a real X display, shared with another client: xclip.
#include "platform/qt/QtClipboard.h"

#include "Xclip.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    const std::string mixedText
        = "Grüße — 日本語, a flag 🇫🇷, a family 👩‍👩‍👧 and e\u0301.\nSecond line\twith a tab";

    std::string pngBytes()
    {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(QColor(255, 0, 0));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return buffer.data().toStdString();
    }

    TEST(QtClipboardTest, ReadsTheTextAnotherClientPutOnTheClipboard)
    {
        QtClipboard clipboard;
        ASSERT_EQ(clipboard.whyUnavailable(), "");
        struct Case {
            QString target;
            std::string bytes;
            std::string read;
        };
        // Plain text under the usual target and under the explicitly UTF-8 one alone; an image is no text.
        for (const Case& tested : { Case { "UTF8_STRING", mixedText, mixedText },
                 Case { "text/plain;charset=utf-8", mixedText, mixedText }, Case { "image/png", pngBytes(), "" } }) {
            SCOPED_TRACE(tested.target.toStdString());
            clipboard.setText("left over");
            XclipOwner owner(tested.bytes, tested.target);
            ASSERT_TRUE(owner.owning());
            EXPECT_EQ(clipboard.text(), tested.read);
        }
    }

    TEST(QtClipboardTest, PutsTextThatAnotherClientReads)
    {
        QtClipboard clipboard;
        clipboard.setText(mixedText);
        EXPECT_EQ(xclipRead(), mixedText);
        EXPECT_EQ(clipboard.text(), mixedText);
        // The text replaces what another client held.
        {
            XclipOwner owner("from xclip");
            ASSERT_TRUE(owner.owning());
            clipboard.setText("from Tessil");
            EXPECT_EQ(xclipRead(), "from Tessil");
        }
        clipboard.setText("");
        EXPECT_EQ(xclipRead(), "");
        EXPECT_EQ(clipboard.text(), "");
    }

    TEST(QtClipboardTest, AnEmptyClipboardReadsAsTheEmptyText)
    {
        QtClipboard clipboard;
        // An owner that goes away leaves no owner at all.
        {
            XclipOwner owner("soon gone");
            ASSERT_TRUE(owner.owning());
        }
        EXPECT_EQ(clipboard.text(), "");
    }

} // namespace
} // namespace tessil
