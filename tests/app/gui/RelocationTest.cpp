// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Relocation.h"

#include "DesktopHelper.h"
#include "MemoryDefaults.h"
#include "ScratchFolder.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // A portable copy of a program in a download folder of a home of the test's own. The program, once
    // started from its installed place, leaves a mark, so a started copy can be seen.
    class RelocationTest : public testing::Test {
    protected:
        RelocationTest()
        {
            downloads = home() + QStringLiteral("/Downloads/tessil");
            write(downloads, "#!/bin/sh\ntouch \"$HOME/started\"\n");
            QFile::setPermissions(downloads, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QString home() const { return QString::fromStdString(scratch.path().string()); }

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
            return Relocation(RelocationParts {
                .defaults = defaults,
                .program = program,
                .home = home(),
                .launch =
                    [this](const QString& copy) {
                        launched.push_back(copy);
                        return true;
                    },
                .ask =
                    [this, answers](QMessageBox& box) {
                        asked.push_back(box.text() + QStringLiteral(" | ") + box.informativeText());
                        const QString answer = answers.at(asked.size() - 1);
                        for (auto* button : box.buttons())
                            if (button->text() == answer)
                                button->click();
                    },
            });
        }

        ScratchFolder scratch;
        MemoryDefaults defaults;
        QString downloads;
        std::vector<QString> asked;
        std::vector<QString> launched;
    };

    TEST_F(RelocationTest, InstalledBuiltOrDeclinedCopiesAreNeverAsked)
    {
        write(home() + QStringLiteral("/src/build/dev/CMakeCache.txt"), "");
        for (const QString& place : { QStringLiteral("/usr/bin/tessil"), QStringLiteral("/opt/Tessil/tessil"),
                 home() + QStringLiteral("/.local/bin/tessil"), home() + QStringLiteral("/Applications/tessil"),
                 home() + QStringLiteral("/src/build/dev/src/app/tessil") }) {
            SCOPED_TRACE(place.toStdString());
            EXPECT_FALSE(relocation(place, {}).moveIfNeeded());
        }
        EXPECT_TRUE(asked.empty());
        // Only a whole folder name counts: ~/.local/binaries is no install.
        EXPECT_TRUE(relocation(home() + QStringLiteral("/.local/binaries/tessil"), {}).wouldOffer());
        defaults.setValue(Relocation::declinedKey, true);
        EXPECT_FALSE(relocation(downloads, {}).wouldOffer());
    }

    TEST_F(RelocationTest, NotNowIsRemembered)
    {
        EXPECT_FALSE(relocation(downloads, { QStringLiteral("Not Now") }).moveIfNeeded());
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(defaults.value(Relocation::declinedKey), nlohmann::json(true));
        EXPECT_FALSE(relocation(downloads, {}).moveIfNeeded());
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_FALSE(QFile::exists(home() + QStringLiteral("/.local/bin/tessil")));
    }

    TEST_F(RelocationTest, InstallReplacesAnOlderCopyAndStartsTheNewOne)
    {
        const QString installed = home() + QStringLiteral("/.local/bin/tessil");
        write(installed, "an older copy");
        ASSERT_TRUE(relocation(downloads, { QStringLiteral("Install") }).moveIfNeeded());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].startsWith(QStringLiteral("Install Tessil in your applications?")));
        QFile copy(installed);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), QByteArray("#!/bin/sh\ntouch \"$HOME/started\"\n"));
        EXPECT_TRUE(QFileInfo(installed).isExecutable());
        EXPECT_EQ(launched, std::vector<QString> { installed });
        EXPECT_TRUE(QFile::exists(downloads));
        const QString share = home() + QStringLiteral("/.local/share");
        QFile entry(share + QStringLiteral("/applications/app.tessil.Tessil.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        EXPECT_TRUE(entry.readAll().contains("\nExec=\"" + installed.toUtf8() + "\"\n"));
        EXPECT_TRUE(QFile::exists(share + QStringLiteral("/icons/hicolor/scalable/apps/app.tessil.Tessil.svg")));
        EXPECT_FALSE(defaults.value(Relocation::declinedKey));
    }

    TEST_F(RelocationTest, ALinkInThePlaceOfTheCopyIsReplacedNotWrittenThrough)
    {
        const QString elsewhere = home() + QStringLiteral("/system-tessil");
        write(elsewhere, "not ours");
        QDir().mkpath(home() + QStringLiteral("/.local/bin"));
        ASSERT_TRUE(QFile::link(elsewhere, home() + QStringLiteral("/.local/bin/tessil")));
        ASSERT_TRUE(relocation(downloads, { QStringLiteral("Install") }).moveIfNeeded());
        QFile untouched(elsewhere);
        ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
        EXPECT_EQ(untouched.readAll(), QByteArray("not ours"));
        EXPECT_FALSE(QFileInfo(home() + QStringLiteral("/.local/bin/tessil")).isSymLink());
    }

    TEST_F(RelocationTest, AFailedCopyIsShownWithItsReasonAndTheLaunchGoesOn)
    {
        // ~/.local/bin is taken by a file: no folder can be made there.
        write(home() + QStringLiteral("/.local/bin"), "");
        EXPECT_FALSE(relocation(downloads, { QStringLiteral("Install"), QStringLiteral("OK") }).moveIfNeeded());
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_TRUE(asked[1].startsWith(QStringLiteral("Couldn’t install the app | Copy Tessil into ~/.local/bin "
                                                       "yourself. (")))
            << asked[1].toStdString();
        EXPECT_TRUE(asked[1].endsWith(QStringLiteral(")")));
        EXPECT_TRUE(launched.empty());
        EXPECT_FALSE(defaults.value(Relocation::declinedKey));
    }

    // The real question, answered through AT-SPI, and the real start of the installed copy.
    TEST_F(RelocationTest, AssistiveTechnologyAnswersTheRealQuestion)
    {
        DesktopHelper desktop;
        ASSERT_TRUE(desktop.started);
        ScopedEnvironment fakeHome("HOME", home().toStdString());
        Relocation real(RelocationParts { .defaults = defaults, .program = downloads, .home = home() });
        desktop.pressLater(QStringLiteral("push button"), QStringLiteral("Install"));
        ASSERT_TRUE(real.moveIfNeeded());
        EXPECT_TRUE(desktop.pressed());
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(home() + QStringLiteral("/started")); }));
    }

} // namespace
} // namespace tessil
