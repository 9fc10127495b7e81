// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kde/KdeRunningApps.h"

#include "EventLoop.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

// Beside a headless KWin of its own (scripts/with-kde.sh), with windows of the tests' own client
// (wayland_test_window). KWin grants the window list to this program through the desktop file the build writes.

namespace tessil {
namespace {

    // A window of the test client, shown once the constructor returns, closed by the destructor.
    class TestWindow {
    public:
        TestWindow(const std::string& appID, const std::string& title)
        {
            m_process.start(
                QStringLiteral(TESSIL_TEST_WINDOW), { QString::fromStdString(appID), QString::fromStdString(title) });
            EXPECT_TRUE(waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }))
                << "the test window did not show";
        }
        ~TestWindow()
        {
            m_process.kill();
            m_process.waitForFinished();
        }
        bool running() const { return m_process.state() == QProcess::Running; }

    private:
        QProcess m_process;
    };

    class KdeRunningAppsTest : public ::testing::Test {
    protected:
        KdeRunningAppsTest()
        {
            const auto applications = std::filesystem::path(folder.path().toStdString()) / "applications";
            std::filesystem::create_directories(applications);
            QImage picture(64, 64, QImage::Format_RGBA8888);
            picture.fill(QColor(10, 200, 30));
            const auto iconPath = (std::filesystem::path(folder.path().toStdString()) / "writer.png").string();
            picture.save(QString::fromStdString(iconPath));
            std::ofstream(applications / "org.example.Writer.desktop")
                << "[Desktop Entry]\nType=Application\nName=Example Writer\nExec=true\nIcon=" << iconPath << "\n";
            apps = std::make_unique<KdeRunningApps>(DesktopEntries({ applications }, "C"));
            apps->setChangeHandler([this] { ++changes; });
        }

        bool listIs(const std::vector<AppInfo>& expected)
        {
            return waitUntil([&] { return apps->list() == expected; });
        }

        QTemporaryDir folder;
        std::unique_ptr<KdeRunningApps> apps;
        int changes = 0;
    };

    TEST_F(KdeRunningAppsTest, TheListFollowsWindowsAppearingActivatingAndClosing)
    {
        ASSERT_EQ(apps->whyUnavailable(), "");
        EXPECT_TRUE(apps->list().empty());
        auto writer = std::make_unique<TestWindow>("org.example.Writer", "Draft");
        // Told by the event loop alone, without asking for the list.
        EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
        EXPECT_TRUE(listIs({ { "org.example.Writer.desktop", "Example Writer", true } }));
        {
            TestWindow viewer("org.example.Viewer", "Photo");
            // Launch order is kept: the viewer, newer and now in front, comes second.
            EXPECT_TRUE(listIs({ { "org.example.Writer.desktop", "Example Writer", false },
                { "org.example.Viewer", "org.example.Viewer", true } }));

            apps->activate("org.example.Writer.desktop");
            EXPECT_TRUE(listIs({ { "org.example.Writer.desktop", "Example Writer", true },
                { "org.example.Viewer", "org.example.Viewer", false } }));
            apps->activate("org.example.Viewer");
            EXPECT_TRUE(listIs({ { "org.example.Writer.desktop", "Example Writer", false },
                { "org.example.Viewer", "org.example.Viewer", true } }));
            // Nothing of that id runs: nothing happens.
            apps->activate("org.example.NotRunning");
        }
        EXPECT_TRUE(listIs({ { "org.example.Writer.desktop", "Example Writer", true } }));
        apps->close("org.example.Writer.desktop");
        EXPECT_TRUE(listIs({}));
        EXPECT_TRUE(waitUntil([&] { return !writer->running(); })) << "the window was not asked to close";
    }

    TEST_F(KdeRunningAppsTest, WindowsOpenBeforeTheListStartsAreListed)
    {
        TestWindow writer("org.example.Writer", "Draft");
        TestWindow viewer("org.example.Viewer", "Photo");
        ASSERT_TRUE(waitUntil([&] { return apps->list().size() == 2; }));
        KdeRunningApps later;
        auto listed = later.list();
        std::sort(listed.begin(), listed.end(), [](const AppInfo& a, const AppInfo& b) { return a.id < b.id; });
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].id, "org.example.Viewer");
        EXPECT_TRUE(listed[0].active);
        EXPECT_EQ(listed[1].id, "org.example.Writer");
        EXPECT_FALSE(listed[1].active);
    }

    TEST_F(KdeRunningAppsTest, TheIconComesFromTheDesktopFile)
    {
        TestWindow writer("org.example.Writer", "Draft");
        TestWindow unknown("org.example.Unknown", "Nothing");
        ASSERT_TRUE(waitUntil([&] { return apps->list().size() == 2; }));
        const auto png = apps->icon("org.example.Writer.desktop");
        ASSERT_TRUE(png);
        const auto image = QImage::fromData(png->data(), static_cast<int>(png->size()));
        EXPECT_EQ(image.size(), QSize(128, 128));
        EXPECT_EQ(image.pixelColor(64, 64), QColor(10, 200, 30));
        EXPECT_FALSE(apps->icon("org.example.NotRunning"));
    }

    // KWin grants the protocol by the program's path: a copy of this very program elsewhere is refused, and its
    // list says why.
    TEST(KdeRunningAppsGrantTest, AProgramNoDesktopFileNamesIsRefusedWithTheReason)
    {
        QTemporaryDir folder;
        const auto copy = folder.filePath(QStringLiteral("copy-of-the-tests"));
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess run;
        run.start(copy, { QStringLiteral("--gtest_filter=KdeRunningAppsTest.TheListFollows*") });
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
