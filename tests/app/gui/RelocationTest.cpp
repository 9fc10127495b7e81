// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/Relocation.h"

#include "DesktopHelper.h"
#include "MemoryDefaults.h"
#include "PrivateScratchFolder.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tessil {
namespace {

    // A portable copy of a program in a download folder in the shared temporary folder, and a home of the test's
    // own that only this user can change (outside the temporary folder, but in the build tree, so never a place
    // to run from). The program, once started from its installed place, leaves a mark with the arguments it was
    // given, so a started copy can be seen.
    class RelocationTest : public testing::Test {
    protected:
        RelocationTest()
        {
            downloads = QString::fromStdString(shared.path().string()) + QStringLiteral("/Downloads/tessil");
            write(downloads, script);
            // write() makes a plain file, so the right to run it has to be added here.
            QFile::setPermissions(downloads, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QString home() const { return QString::fromStdString(scratch.path().string()); }

        // Makes the folders above the file first and replaces what the file held. The file is
        // closed on return, so its bytes can be read by then. It returns nothing because
        // ASSERT_TRUE needs a void function.
        static void write(const QString& path, const QByteArray& bytes)
        {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }

        // Answers each question with the named button, as a person clicking it would, and keeps the texts.
        Relocation relocation(const QString& program, std::vector<QString> answers)
        {
            // The answers are captured by copy, as the parameter is gone by the time a question is
            // asked. The arguments are read from the fixture now, so a test has to set them before
            // this call.
            return Relocation(RelocationParts {
                .defaults = defaults,
                .program = program,
                .home = home(),
                .arguments = arguments,
                .launch =
                    [this](const QString& copy, const QStringList& given) {
                        // Nothing is started: the call is only noted, and true reports a
                        // successful start.
                        launched.push_back(copy);
                        launchedWith.push_back(given);
                        return true;
                    },
                .ask =
                    [this, answers](QMessageBox& box) {
                        // The text is stored before the answer is looked up, so the first question
                        // gets answer 0, the second answer 1.
                        asked.push_back(box.text() + QStringLiteral(" | ") + box.informativeText());
                        // at() throws when there are more questions than answers, so an empty list
                        // means that no question may come. asked counts over the whole test and
                        // not per Relocation: a test that starts again with a fresh list of
                        // answers has to clear it first.
                        const QString answer = answers.at(asked.size() - 1);
                        for (auto* button : box.buttons())
                            if (button->text() == answer)
                                button->click();
                    },
            });
        }

        // Writes each argument on a line of its own, so an argument with a space in it can be told
        // from two arguments.
        static constexpr const char* script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/started\"\n";

        PrivateScratchFolder scratch;
        ScratchFolder shared;
        MemoryDefaults defaults;
        QString downloads;
        QStringList arguments;
        std::vector<QString> asked;
        std::vector<QString> launched;
        std::vector<QStringList> launchedWith;
    };

    TEST_F(RelocationTest, InstalledBuiltOrDeclinedCopiesAreNeverAsked)
    {
        // This file marks the folder as a build tree. The program below lies two folders deeper,
        // so the folders above it have to be searched as well.
        write(home() + QStringLiteral("/src/build/dev/CMakeCache.txt"), "");
        for (const QString& place : { QStringLiteral("/usr/bin/tessil"), QStringLiteral("/opt/Tessil/tessil"),
                 home() + QStringLiteral("/.local/bin/tessil"), home() + QStringLiteral("/Applications/tessil"),
                 home() + QStringLiteral("/src/build/dev/src/app/tessil") }) {
            SCOPED_TRACE(place.toStdString());
            EXPECT_FALSE(relocation(place, {}).moveIfNeeded());
        }
        EXPECT_TRUE(asked.empty());
        // Only a whole folder name counts: ~/.local/binaries is no install.
        const QString sharedHome = QString::fromStdString(shared.path().string());
        // The home here is the shared folder: under the usual home, which lies in the build tree,
        // the answer would be no for that reason and the folder's name would never matter.
        EXPECT_TRUE(Relocation(RelocationParts { .defaults = defaults,
                                   .program = sharedHome + QStringLiteral("/.local/binaries/tessil"),
                                   .home = sharedHome })
                        .wouldOffer());
        // The same copy is offered in the tests below, so the remembered answer alone makes the
        // difference here.
        defaults.setValue(Relocation::declinedKey, true);
        EXPECT_FALSE(relocation(downloads, {}).wouldOffer());
    }

    TEST_F(RelocationTest, NotNowIsRemembered)
    {
        // False means that nothing was moved and the program should go on from where it is.
        EXPECT_FALSE(relocation(downloads, { QStringLiteral("Not Now") }).moveIfNeeded());
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(defaults.value(Relocation::declinedKey), nlohmann::json(true));
        // With no answers given, a second question would throw; the count of 1 confirms that none
        // came.
        EXPECT_FALSE(relocation(downloads, {}).moveIfNeeded());
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_FALSE(QFile::exists(home() + QStringLiteral("/.local/bin/tessil")));
    }

    TEST_F(RelocationTest, InstallReplacesAnOlderCopyAndStartsTheNewOneWithTheSameOptions)
    {
        const QString installed = home() + QStringLiteral("/.local/bin/tessil");
        // The older copy isn't executable, so the check further down shows that the new file got
        // that right and didn't just take over the old file's mode.
        write(installed, "an older copy");
        // The name with a space must arrive as one argument.
        arguments
            = { QStringLiteral("--port"), QStringLiteral("4711"), QStringLiteral("--name"), QStringLiteral("Den PC") };
        ASSERT_TRUE(relocation(downloads, { QStringLiteral("Install") }).moveIfNeeded());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].startsWith(QStringLiteral("Install Tessil in your applications?")));
        QFile copy(installed);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), QByteArray(script));
        EXPECT_TRUE(QFileInfo(installed).isExecutable());
        // Exactly one start, and of the installed copy, not of the one in the downloads.
        EXPECT_EQ(launched, std::vector<QString> { installed });
        EXPECT_EQ(launchedWith, std::vector<QStringList> { arguments });
        // The program is copied, not moved: the downloaded file stays.
        EXPECT_TRUE(QFile::exists(downloads));
        const QString share = home() + QStringLiteral("/.local/share");
        QFile entry(share + QStringLiteral("/applications/app.tessil.Tessil.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        // The line breaks on both sides make this match a whole line, with the path in quotes.
        EXPECT_TRUE(entry.readAll().contains("\nExec=\"" + installed.toUtf8() + "\"\n"));
        EXPECT_TRUE(QFile::exists(share + QStringLiteral("/icons/hicolor/scalable/apps/app.tessil.Tessil.svg")));
        // No value at all may be stored here, not even false: only Not Now leaves a mark.
        EXPECT_FALSE(defaults.value(Relocation::declinedKey));
    }

    TEST_F(RelocationTest, LinksInThePlacesOfTheCopyItsEntryAndIconAreReplacedNotWrittenThrough)
    {
        const QString elsewhere = home() + QStringLiteral("/someone's file");
        write(elsewhere, "not ours");
        const QString share = home() + QStringLiteral("/.local/share");
        const QString places[] = { home() + QStringLiteral("/.local/bin/tessil"),
            share + QStringLiteral("/applications/app.tessil.Tessil.desktop"),
            share + QStringLiteral("/icons/hicolor/scalable/apps/app.tessil.Tessil.svg") };
        for (const QString& place : places) {
            QDir().mkpath(QFileInfo(place).path());
            // The link is made at place and points to the other file.
            ASSERT_TRUE(QFile::link(elsewhere, place));
        }
        ASSERT_TRUE(relocation(downloads, { QStringLiteral("Install") }).moveIfNeeded());
        QFile untouched(elsewhere);
        ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
        // Writing through any of the three links would have changed this file.
        EXPECT_EQ(untouched.readAll(), QByteArray("not ours"));
        for (const QString& place : places) {
            SCOPED_TRACE(place.toStdString());
            EXPECT_FALSE(QFileInfo(place).isSymLink());
            // The linked file holds 8 bytes, so a larger size means that the place now has content
            // of its own.
            EXPECT_GT(QFileInfo(place).size(), 8);
        }
    }

    // What another user could change or replace would run, or be shown, as this user: nothing is installed there.
    TEST_F(RelocationTest, NothingIsWrittenIntoAFolderOthersCanChange)
    {
        const QString share = home() + QStringLiteral("/.local/share");
        struct Case {
            const char* name;
            QString folder;
            mode_t mode;
            bool othersOwn = false;
        };
        // The three cases cover each folder something is installed into, and three ways others can
        // get at it: open to all, open to a group, and owned by somebody else. The sticky bit in
        // 01777 doesn't make the first one acceptable.
        for (const Case& c : {
                 Case { "the programs' folder open to all", home() + QStringLiteral("/.local/bin"), 01777 },
                 Case { "the entries' folder writable by its group", share + QStringLiteral("/applications"), 0775 },
                 Case { "the icons' folder of another user", share + QStringLiteral("/icons"), 0755, true },
             }) {
            SCOPED_TRACE(c.name);
            // Only root can give a folder away, so this case is skipped for other users.
            if (c.othersOwn && ::geteuid() != 0)
                continue;
            // Each case starts without the folders of the one before, or an earlier bad folder
            // would be reported again. asked must be emptied too, since its size picks the answer.
            QDir(home() + QStringLiteral("/.local")).removeRecursively();
            asked.clear();
            launched.clear();
            // mkpath is subject to the umask, so the exact mode is set afterwards.
            QDir().mkpath(c.folder);
            ::chmod(c.folder.toUtf8().constData(), c.mode);
            if (c.othersOwn) {
                ASSERT_EQ(::chown(c.folder.toUtf8().constData(), 65534, 65534), 0);
            }
            // The first answer accepts the offer, the second closes the message that says why it
            // failed. False lets the program go on from the download.
            EXPECT_FALSE(relocation(downloads, { QStringLiteral("Install"), QStringLiteral("OK") }).moveIfNeeded());
            ASSERT_EQ(asked.size(), 2u);
            EXPECT_TRUE(asked[1].contains(c.folder
                + (c.othersOwn ? QStringLiteral(" belongs to another user") : QStringLiteral(" can be changed"))))
                << asked[1].toStdString();
            EXPECT_TRUE(launched.empty());
            // Not even part of a file may be left behind.
            EXPECT_TRUE(QDir(c.folder).isEmpty());
        }
    }

    TEST_F(RelocationTest, AFailedCopyIsShownWithItsReasonAndTheLaunchGoesOn)
    {
        // ~/.local/bin is taken by a file: no folder can be made there.
        write(home() + QStringLiteral("/.local/bin"), "");
        EXPECT_FALSE(relocation(downloads, { QStringLiteral("Install"), QStringLiteral("OK") }).moveIfNeeded());
        ASSERT_EQ(asked.size(), 2u);
        // The part before the bar is the message's main text, the part after it the details. The
        // reason stands in the brackets; its wording is left open here.
        EXPECT_TRUE(asked[1].startsWith(QStringLiteral("Couldn’t install the app | Copy Tessil into ~/.local/bin "
                                                       "yourself. (")))
            << asked[1].toStdString();
        EXPECT_TRUE(asked[1].endsWith(QStringLiteral(")")));
        EXPECT_TRUE(launched.empty());
        // A failure isn't a refusal, so it must not be remembered as one.
        EXPECT_FALSE(defaults.value(Relocation::declinedKey));
    }

    // The real question, answered through AT-SPI, and the real start of the installed copy.
    TEST_F(RelocationTest, AssistiveTechnologyAnswersTheRealQuestion)
    {
        DesktopHelper desktop;
        ASSERT_TRUE(desktop.started);
        // The script leaves its mark in $HOME, and a started program inherits the environment, so
        // this has to be set before the copy is started.
        ScopedEnvironment fakeHome("HOME", home().toStdString());
        // No ask or launch is given, so Relocation uses its own.
        Relocation real(RelocationParts { .defaults = defaults,
            .program = downloads,
            .home = home(),
            .arguments = { QStringLiteral("--headless"), QStringLiteral("--name"), QStringLiteral("Two words") } });
        // Must be arranged before moveIfNeeded(), which doesn't return until its question is
        // answered.
        desktop.pressLater(QStringLiteral("push button"), QStringLiteral("Install"));
        ASSERT_TRUE(real.moveIfNeeded());
        EXPECT_TRUE(desktop.pressed());
        const QByteArray given("--headless\n--name\nTwo words\n");
        QByteArray seen;
        // The copy runs as a process of its own, so its file may be missing or half written at
        // first. Each try opens it anew and compares the whole content.
        EXPECT_TRUE(waitUntil([&] {
            QFile started(home() + QStringLiteral("/started"));
            seen = started.open(QIODevice::ReadOnly) ? started.readAll() : QByteArray();
            return seen == given;
        })) << seen.toStdString();
    }

} // namespace
} // namespace tessil
