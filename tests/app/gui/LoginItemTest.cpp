// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/LoginItem.h"

#include "PrivateScratchFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tessil {
namespace {

    // Exercises LoginItem on real files: a test lays down a program, switches the item on or off,
    // then reads back the entry or the log. Who may write to a place matters as much as what is
    // written, so PrivateScratchFolder holds what should be accepted and ScratchFolder, in the
    // shared temporary folder, what should be refused. The helpers for paths only join text and
    // create nothing, which leaves LoginItem to make a missing autostart folder itself.
    QString folderIn(const ScratchFolder& scratch)
    {
        return QString::fromStdString(scratch.path().string()) + QStringLiteral("/autostart");
    }

    // A file that cannot be opened reads as an empty string, so a missing entry shows up as a
    // failed comparison in the caller.
    QString read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // A program file at path, with the folders above it.
    QString makeProgram(const QString& path)
    {
        // Opening a QFile for writing does not create missing folders, so they have to be made
        // first.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("#!/bin/sh\n");
        // This is mode 0755, set explicitly so that the umask has no say: everyone may read and
        // run the program, but only its owner may write it. Tests that need an unacceptable
        // program loosen the mode afterwards.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
        return path;
    }

    QString pathIn(const ScratchFolder& scratch, const QString& relative)
    {
        return QString::fromStdString(scratch.path().string()) + QLatin1Char('/') + relative;
    }

    TEST(LoginItemTest, WritesAnEntryThatStartsThisProgramAndRemovesIt)
    {
        PrivateScratchFolder programs;
        const QString plain = makeProgram(pathIn(programs, QStringLiteral("bin/tessil")));
        // In this raw string \t is a backslash and the letter t, not a tab. The path has two
        // folders, one with a space and one with a dollar sign and quotes, and a file name with a
        // percent sign.
        const QString odd = makeProgram(pathIn(programs, QStringLiteral(R"(a b/$x "q"/100%\t)")));
        const QString root = QString::fromStdString(programs.path().string());
        struct Case {
            QString program;
            QString exec;
        };
        // Traced for the second case: $ becomes \$ by quoting and \\$ in the file, a quote becomes
        // \\" the same way, and one backslash becomes two and then four. The percent sign only
        // doubles, and arg() replaces %1 while leaving %% as it is.
        for (const Case& c : { Case { plain, QStringLiteral(R"(Exec="%1/bin/tessil")").arg(root) },
                 // Quoting escapes, then the string escapes of the file; % is doubled as field codes need.
                 Case { odd, QStringLiteral(R"(Exec="%1/a b/\\$x \\"q\\"/100%%\\\\t")").arg(root) } }) {
            SCOPED_TRACE(c.program.toStdString());
            // A new folder for each case, so that enabled() starts out false and no entry of the
            // previous program is found.
            PrivateScratchFolder scratch;
            LoginItem item(folderIn(scratch), c.program);
            EXPECT_EQ(item.whyUnavailable(), QString());
            EXPECT_FALSE(item.enabled());
            // The return value is the state after the call, not whether the call succeeded: true
            // here, and false below when switching off works.
            EXPECT_TRUE(item.setEnabled(true));
            const QString entry = read(item.entryPath());
            EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n"))) << entry.toStdString();
            // The line breaks on both sides make this a match of the whole line, so extra text
            // before or after the command would fail.
            EXPECT_TRUE(entry.contains(QStringLiteral("\n") + c.exec + QStringLiteral("\n"))) << entry.toStdString();
            EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
            EXPECT_FALSE(item.setEnabled(false));
            EXPECT_FALSE(QFile::exists(item.entryPath()));
        }
    }

    // The entry runs whatever lies at the program's path at every login: a place another user can change, as a
    // folder in /tmp that is cleared and made again by someone else, must not be written into it.
    TEST(LoginItemTest, IsOfferedOnlyForAProgramNoOtherUserCanReplace)
    {
        // The root is private, so each refusal below can come only from the one folder, file or
        // link that the case changes.
        PrivateScratchFolder scratch;
        ScratchFolder shared; // in the shared temporary folder, open to every user
        const QString root = QString::fromStdString(scratch.path().string());
        struct Case {
            const char* name;
            QString program;
            QString why; // what the reason names
            // Set for cases that depend on files given to another user, which takes root. They are
            // skipped for an ordinary user.
            bool needsRoot = false;
        };
        // The folder gets mode 01777 after the program is in it. The sticky bit limits who may
        // delete files there, but any user can still add some, so the folder must count as open.
        const QString open = makeProgram(root + QStringLiteral("/open/tessil"));
        ::chmod((root + QStringLiteral("/open")).toUtf8().constData(), 01777);
        // Mode 0775 adds nothing but write permission for the group, which is already enough for a
        // refusal.
        const QString groupWritable = makeProgram(root + QStringLiteral("/group/tessil"));
        ::chmod((root + QStringLiteral("/group")).toUtf8().constData(), 0775);
        // Here the folder keeps its mode and the file itself gets 0757, so the reason has to name
        // the file and not the folder.
        const QString writable = makeProgram(root + QStringLiteral("/writable/tessil"));
        ::chmod(writable.toUtf8().constData(), 0757);
        // Only the folder changes hands in this case, while in the next one only the file does.
        // Both owners therefore have to be checked.
        const QString othersFolder = makeProgram(root + QStringLiteral("/others/tessil"));
        const QString othersFile = makeProgram(root + QStringLiteral("/theirs/tessil"));
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown((root + QStringLiteral("/others")).toUtf8().constData(), 65534, 65534), 0);
            EXPECT_EQ(::chown(othersFile.toUtf8().constData(), 65534, 65534), 0);
        }
        // The expected reason names the open folder, not the link, so the link must be resolved
        // before the folders are checked.
        const QString link = root + QStringLiteral("/link-to-open");
        ASSERT_TRUE(QFile::link(open, link));
        const QString inTmp = makeProgram(pathIn(shared, QStringLiteral("Tessil/tessil")));
        for (const Case& c :
            {
                Case { "in the shared temporary folder", inTmp, QStringLiteral("can be changed by other users") },
                Case { "in a folder open to all", open, root + QStringLiteral("/open can be changed by other users") },
                Case { "in a folder its group can write", groupWritable,
                    root + QStringLiteral("/group can be changed by other users") },
                Case { "that others can write", writable, writable + QStringLiteral(" can be changed by other users") },
                Case { "through a link into an open folder", link,
                    root + QStringLiteral("/open can be changed by other users") },
                Case { "in another user's folder", othersFolder,
                    root + QStringLiteral("/others belongs to another user"), true },
                Case { "of another user", othersFile, othersFile + QStringLiteral(" belongs to another user"), true },
                Case { "that is missing", root + QStringLiteral("/missing/tessil"), QStringLiteral("cannot find") },
            }) {
            SCOPED_TRACE(c.name);
            if (c.needsRoot && ::geteuid() != 0)
                continue;
            PrivateScratchFolder home;
            LoginItem item(folderIn(home), c.program);
            EXPECT_TRUE(item.whyUnavailable().contains(c.why)) << item.whyUnavailable().toStdString();
            testing::internal::CaptureStderr();
            // Switching on must refuse by itself, even when the caller has not asked
            // whyUnavailable() first.
            EXPECT_FALSE(item.setEnabled(true));
            const std::string logged = testing::internal::GetCapturedStderr();
            // Searching backwards from position 0 can match only at the very start, so this checks
            // that the log begins with the prefix.
            EXPECT_EQ(logged.rfind("Login item: ", 0), 0u) << logged;
            EXPECT_FALSE(QFile::exists(item.entryPath()));
        }
    }

    TEST(LoginItemTest, TheEntryReplacesALinkAndIsNeverWrittenIntoAFolderOthersCanChange)
    {
        PrivateScratchFolder scratch;
        // The program passes the checks, so whatever is refused in this test is due to where the
        // entry would go.
        const QString program = makeProgram(pathIn(scratch, QStringLiteral("bin/tessil")));
        // A link to a hidden entry elsewhere, and one to where no file is yet: neither is written through.
        const QString hidden = pathIn(scratch, QStringLiteral("someone's entry"));
        {
            QFile file(hidden);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[Desktop Entry]\nHidden=true\n");
        }
        // Only the parent folder is created, so the link to this path dangles. A write that
        // followed the link would create the file and be noticed at the end.
        const QString nothingYet = pathIn(scratch, QStringLiteral("someone's folder/new file"));
        QDir().mkpath(QFileInfo(nothingYet).path());
        for (const QString& target : { hidden, nothingYet }) {
            SCOPED_TRACE(target.toStdString());
            LoginItem linked(folderIn(scratch), program);
            QDir().mkpath(folderIn(scratch));
            // Creating a link does not overwrite an existing file, and in the second round the
            // real entry written in the first is still there.
            QFile::remove(linked.entryPath());
            ASSERT_TRUE(QFile::link(target, linked.entryPath()));
            // Neither link counts as switched on: one leads to a hidden entry, the other to
            // nothing.
            EXPECT_FALSE(linked.enabled());
            EXPECT_TRUE(linked.setEnabled(true));
            EXPECT_FALSE(QFileInfo(linked.entryPath()).isSymLink());
            EXPECT_TRUE(read(linked.entryPath()).startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
        }
        // Looking at the link's place is not enough: the old target must also keep its text and
        // the missing one must stay missing.
        EXPECT_EQ(read(hidden), QStringLiteral("[Desktop Entry]\nHidden=true\n"));
        EXPECT_FALSE(QFile::exists(nothingYet));

        // An autostart folder open to all, here or where a link leads, is not written into.
        ScratchFolder shared;
        const QString open = pathIn(scratch, QStringLiteral("open"));
        QDir().mkpath(open);
        ::chmod(open.toUtf8().constData(), 01777);
        const QString linkToShared = pathIn(scratch, QStringLiteral("config/autostart"));
        // Only the config folder is made here, because autostart itself has to be the link.
        QDir().mkpath(QFileInfo(linkToShared).path());
        ASSERT_TRUE(QFile::link(QString::fromStdString(shared.path().string()), linkToShared));
        for (const QString& folder : { open, linkToShared }) {
            SCOPED_TRACE(folder.toStdString());
            LoginItem item(folder, program);
            // The program is acceptable, so the item is offered. The autostart folder is judged
            // when the entry is written, which is why the refusal appears only in the log.
            EXPECT_EQ(item.whyUnavailable(), QString());
            testing::internal::CaptureStderr();
            EXPECT_FALSE(item.setEnabled(true));
            const std::string logged = testing::internal::GetCapturedStderr();
            EXPECT_NE(logged.find("can be changed by other users"), std::string::npos) << logged;
            EXPECT_FALSE(QFile::exists(item.entryPath()));
        }
    }

    TEST(LoginItemTest, AHiddenEntryIsOff)
    {
        PrivateScratchFolder scratch;
        LoginItem item(folderIn(scratch), makeProgram(pathIn(scratch, QStringLiteral("bin/tessil"))));
        ASSERT_TRUE(item.setEnabled(true));
        QFile file(item.entryPath());
        // Appending keeps the valid entry intact, so the added line is the only thing that can
        // turn it off.
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("Hidden=true\n");
        // Closing flushes the added line to disk. Until then enabled() could read the file without
        // it.
        file.close();
        EXPECT_FALSE(item.enabled());
        // Switching it on writes a fresh entry over the hidden one.
        EXPECT_TRUE(item.setEnabled(true));
    }

    TEST(LoginItemTest, AFailedWriteIsLoggedAndTheRealStateShown)
    {
        PrivateScratchFolder scratch;
        // The autostart folder's place is taken by a file: nothing can be written there, even by root.
        QFile blocker(folderIn(scratch));
        // Opening for writing creates an empty file under the folder's name, so no folder can be
        // made there.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LoginItem item(folderIn(scratch), makeProgram(pathIn(scratch, QStringLiteral("bin/tessil"))));
        testing::internal::CaptureStderr();
        // False is what is really on disk, not the state that was asked for, so a toggle that
        // follows this value does not show a login item that does not exist.
        EXPECT_FALSE(item.setEnabled(true));
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged.rfind("Login item: ", 0), 0u) << logged;
        EXPECT_FALSE(item.enabled());
    }

} // namespace
} // namespace tessil
