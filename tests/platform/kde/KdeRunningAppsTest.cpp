// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kde/KdeRunningApps.h"

#include "windowlist/WindowListSuite.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Beside a headless KWin of its own (scripts/with-kde.sh), with windows of the tests' own client
// (wayland_test_window). KWin grants the window list to this program through the desktop file the build writes.

namespace tessil {
namespace test {

    struct KdeWindowList {
        using Apps = KdeRunningApps;
        static void prepare() { }
        static constexpr bool focusFollowsWindows = true;
        static void expectFocused(const std::string&) { }
    };

    INSTANTIATE_TYPED_TEST_SUITE_P(Kde, WindowListTest, KdeWindowList);
    INSTANTIATE_TYPED_TEST_SUITE_P(Kde, WindowListStartTest, KdeWindowList);

} // namespace test

namespace {

    // KWin grants the protocol by the program's path: a copy of this very program elsewhere is refused, and its
    // list says why.
    TEST(KdeRunningAppsGrantTest, AProgramNoDesktopFileNamesIsRefusedWithTheReason)
    {
        QTemporaryDir folder;
        const auto copy = folder.filePath(QStringLiteral("copy-of-the-tests"));
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess run;
        run.start(copy, { QStringLiteral("--gtest_filter=Kde/WindowListTest/*.TheListFollows*") });
        ASSERT_TRUE(run.waitForFinished(60000));
        const auto output = run.readAllStandardOutput().toStdString();
        EXPECT_NE(run.exitCode(), 0);
        EXPECT_NE(output.find("the list of running applications cannot be read: KWin does not grant "
                              "org_kde_plasma_window_management to this program"),
            std::string::npos)
            << output;
    }

} // namespace
} // namespace tessil
