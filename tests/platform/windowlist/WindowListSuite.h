// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"
#include "platform/desktop/DesktopEntry.h"
#include "server/RunningApps.h"
#include "windowlist/TestWindow.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The cases every desktop's window list passes, beside that desktop running headless, with windows of the tests'
// own client. A desktop takes part through a small adapter:
//   using Apps = ...;                  the window list's class, made from DesktopEntries
//   static void prepare();             readies the desktop before each case
//   static constexpr bool focusFollowsWindows;   a window that opens takes the focus, and the one left has it back
//                                      when it closes
//   static void expectFocused(const std::string& appID);   checks through the desktop itself that the window of
//                                      that app id has the focus, where the desktop can be asked
// and an INSTANTIATE_TYPED_TEST_SUITE_P(Name, WindowListTest, Adapter) in namespace tessil::test;
// WindowListStartTest likewise, for a desktop that tells which of the windows open before the list started has the
// focus.

namespace tessil::test {

template <class Desktop> class WindowListTest : public ::testing::Test {
protected:
    WindowListTest()
    {
        Desktop::prepare();
        const auto applications = std::filesystem::path(folder.path().toStdString()) / "applications";
        std::filesystem::create_directories(applications);
        QImage picture(64, 64, QImage::Format_RGBA8888);
        picture.fill(QColor(10, 200, 30));
        const auto iconPath = (std::filesystem::path(folder.path().toStdString()) / "writer.png").string();
        picture.save(QString::fromStdString(iconPath));
        std::ofstream(applications / "org.example.Writer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Example Writer\nExec=true\nIcon=" << iconPath << "\n";
        apps = std::make_unique<typename Desktop::Apps>(DesktopEntries({ applications }, "C"));
        apps->setChangeHandler([this] { ++changes; });
    }

    bool listIs(const std::vector<AppInfo>& expected)
    {
        return waitUntil([&] { return apps->list() == expected; });
    }

    QTemporaryDir folder;
    std::unique_ptr<typename Desktop::Apps> apps;
    int changes = 0;
};

TYPED_TEST_SUITE_P(WindowListTest);

TYPED_TEST_P(WindowListTest, TheListFollowsWindowsAppearingActivatingAndClosing)
{
    auto& running = *this->apps;
    const AppInfo writerInFront { "org.example.Writer.desktop", "Example Writer", true };
    const AppInfo writerBehind { "org.example.Writer.desktop", "Example Writer", false };
    const AppInfo viewerInFront { "org.example.Viewer", "org.example.Viewer", true };
    const AppInfo viewerBehind { "org.example.Viewer", "org.example.Viewer", false };

    ASSERT_EQ(running.whyUnavailable(), "");
    EXPECT_TRUE(running.list().empty());
    auto writer = std::make_unique<TestWindow>("org.example.Writer", "Draft");
    // Told by the desktop alone, without asking for the list.
    EXPECT_TRUE(waitUntil([&] { return this->changes > 0; }));
    if (TypeParam::focusFollowsWindows) {
        EXPECT_TRUE(this->listIs({ writerInFront }));
    }
    {
        TestWindow viewer("org.example.Viewer", "Photo");
        ASSERT_TRUE(waitUntil([&] { return running.list().size() == 2; }));
        // Launch order is kept, whichever has the focus: the viewer, newer, comes second.
        EXPECT_EQ(running.list()[0].id, "org.example.Writer.desktop");
        EXPECT_EQ(running.list()[0].name, "Example Writer");
        EXPECT_EQ(running.list()[1].id, "org.example.Viewer");
        if (TypeParam::focusFollowsWindows) {
            EXPECT_TRUE(this->listIs({ writerBehind, viewerInFront }));
        }

        running.activate("org.example.Writer.desktop");
        TypeParam::expectFocused("org.example.Writer");
        EXPECT_TRUE(this->listIs({ writerInFront, viewerBehind }));
        running.activate("org.example.Viewer");
        EXPECT_TRUE(this->listIs({ writerBehind, viewerInFront }));
        // Nothing of that id runs: nothing happens.
        running.activate("org.example.NotRunning");
    }
    if (TypeParam::focusFollowsWindows) {
        EXPECT_TRUE(this->listIs({ writerInFront }));
    } else {
        EXPECT_TRUE(waitUntil([&] { return running.list().size() == 1; }));
    }
    running.close("org.example.Writer.desktop");
    EXPECT_TRUE(this->listIs({}));
    EXPECT_TRUE(waitUntil([&] { return !writer->running(); })) << "the window was not asked to close";
}

TYPED_TEST_P(WindowListTest, TheIconComesFromTheDesktopFile)
{
    auto& running = *this->apps;
    TestWindow writer("org.example.Writer", "Draft");
    TestWindow unknown("org.example.Unknown", "Nothing");
    ASSERT_TRUE(waitUntil([&] { return running.list().size() == 2; }));
    const auto png = running.icon("org.example.Writer.desktop");
    ASSERT_TRUE(png);
    const auto image = QImage::fromData(png->data(), static_cast<int>(png->size()));
    EXPECT_EQ(image.size(), QSize(128, 128));
    EXPECT_EQ(image.pixelColor(64, 64), QColor(10, 200, 30));
    EXPECT_FALSE(running.icon("org.example.NotRunning"));
}

REGISTER_TYPED_TEST_SUITE_P(
    WindowListTest, TheListFollowsWindowsAppearingActivatingAndClosing, TheIconComesFromTheDesktopFile);

template <class Desktop> class WindowListStartTest : public WindowListTest<Desktop> { };

TYPED_TEST_SUITE_P(WindowListStartTest);

TYPED_TEST_P(WindowListStartTest, WindowsOpenBeforeTheListStartsAreListed)
{
    TestWindow writer("org.example.Writer", "Draft");
    TestWindow viewer("org.example.Viewer", "Photo");
    ASSERT_TRUE(waitUntil([&] { return this->apps->list().size() == 2; }));
    typename TypeParam::Apps later;
    // In the order the desktop lists them: when they were opened is not told.
    auto listed = later.list();
    std::sort(listed.begin(), listed.end(), [](const AppInfo& a, const AppInfo& b) { return a.id < b.id; });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "org.example.Viewer");
    EXPECT_TRUE(listed[0].active);
    EXPECT_EQ(listed[1].id, "org.example.Writer");
    EXPECT_FALSE(listed[1].active);
}

REGISTER_TYPED_TEST_SUITE_P(WindowListStartTest, WindowsOpenBeforeTheListStartsAreListed);

} // namespace tessil::test
