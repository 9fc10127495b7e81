// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/LoginItem.h"

#include "ScratchFolder.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    QString folderIn(const ScratchFolder& scratch)
    {
        return QString::fromStdString(scratch.path().string()) + QStringLiteral("/autostart");
    }

    QString read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TEST(LoginItemTest, WritesAnEntryThatStartsThisProgramAndRemovesIt)
    {
        struct Case {
            QString program;
            QString exec;
        };
        for (const Case& c : { Case { "/usr/bin/tessil", R"(Exec="/usr/bin/tessil")" },
                 // Quoting escapes, then the string escapes of the file; % is doubled as field codes need.
                 Case { R"(/home/a b/$x "q"/100%\t)", R"(Exec="/home/a b/\\$x \\"q\\"/100%%\\\\t")" } }) {
            SCOPED_TRACE(c.program.toStdString());
            ScratchFolder scratch;
            LoginItem item(folderIn(scratch), c.program);
            EXPECT_FALSE(item.enabled());
            EXPECT_TRUE(item.setEnabled(true));
            const QString entry = read(item.entryPath());
            EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n"))) << entry.toStdString();
            EXPECT_TRUE(entry.contains(QStringLiteral("\n") + c.exec + QStringLiteral("\n"))) << entry.toStdString();
            EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
            EXPECT_FALSE(item.setEnabled(false));
            EXPECT_FALSE(QFile::exists(item.entryPath()));
        }
    }

    TEST(LoginItemTest, AHiddenEntryIsOff)
    {
        ScratchFolder scratch;
        LoginItem item(folderIn(scratch), QStringLiteral("/usr/bin/tessil"));
        ASSERT_TRUE(item.setEnabled(true));
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("Hidden=true\n");
        file.close();
        EXPECT_FALSE(item.enabled());
        // Switching it on writes a fresh entry over the hidden one.
        EXPECT_TRUE(item.setEnabled(true));
    }

    TEST(LoginItemTest, AFailedWriteIsLoggedAndTheRealStateShown)
    {
        ScratchFolder scratch;
        // The autostart folder's place is taken by a file: nothing can be written there, even by root.
        QFile blocker(folderIn(scratch));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LoginItem item(folderIn(scratch), QStringLiteral("/usr/bin/tessil"));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(item.setEnabled(true));
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged.rfind("Login item: ", 0), 0u) << logged;
        EXPECT_FALSE(item.enabled());
    }

} // namespace
} // namespace tessil
