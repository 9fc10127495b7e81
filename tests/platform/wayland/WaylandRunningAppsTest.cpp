// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandRunningApps.h"

#include "EventLoop.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

// Beside a headless sway of its own, with windows of the test's own client (wayland_test_window).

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
        ~TestWindow() { close(); }
        void close()
        {
            m_process.kill();
            m_process.waitForFinished();
        }

    private:
        QProcess m_process;
    };

    // The app id of the window sway has focused.
    std::string focusedAppID()
    {
        QProcess process;
        process.start(QStringLiteral("swaymsg"), { "-r", "-t", "get_tree" });
        process.waitForFinished();
        const auto tree = nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
        std::function<std::string(const nlohmann::json&)> find = [&](const nlohmann::json& node) -> std::string {
            if (node.value("focused", false) && node.contains("app_id") && node["app_id"].is_string())
                return node["app_id"].get<std::string>();
            for (const char* children : { "nodes", "floating_nodes" }) {
                if (!node.contains(children))
                    continue;
                for (const auto& child : node[children]) {
                    if (auto found = find(child); !found.empty())
                        return found;
                }
            }
            return {};
        };
        return find(tree);
    }

    class WaylandRunningAppsTest : public ::testing::Test {
    protected:
        WaylandRunningAppsTest()
        {
            const auto applications = std::filesystem::path(folder.path().toStdString()) / "applications";
            std::filesystem::create_directories(applications);
            QImage picture(64, 64, QImage::Format_RGBA8888);
            picture.fill(QColor(10, 200, 30));
            iconPath = (std::filesystem::path(folder.path().toStdString()) / "writer.png").string();
            picture.save(QString::fromStdString(iconPath));
            std::ofstream(applications / "org.example.Writer.desktop")
                << "[Desktop Entry]\nType=Application\nName=Example Writer\nExec=true\nIcon=" << iconPath << "\n";
            apps = std::make_unique<WaylandRunningApps>(DesktopEntries({ applications }, "C"));
            apps->setChangeHandler([this] { ++changes; });
        }

        bool listIs(const std::vector<AppInfo>& expected)
        {
            return waitUntil([&] { return apps->list() == expected; });
        }

        QTemporaryDir folder;
        std::string iconPath;
        std::unique_ptr<WaylandRunningApps> apps;
        int changes = 0;
    };

    TEST_F(WaylandRunningAppsTest, TheListFollowsWindowsAppearingActivatingAndClosing)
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
            EXPECT_TRUE(waitUntil([] { return focusedAppID() == "org.example.Writer"; }));
            EXPECT_TRUE(listIs({ { "org.example.Writer.desktop", "Example Writer", true },
                { "org.example.Viewer", "org.example.Viewer", false } }));
        }
        EXPECT_TRUE(listIs({ { "org.example.Writer.desktop", "Example Writer", true } }));
        apps->close("org.example.Writer.desktop");
        EXPECT_TRUE(listIs({}));
    }

    TEST_F(WaylandRunningAppsTest, WindowsOpenBeforeTheListStartsAreListed)
    {
        TestWindow writer("org.example.Writer", "Draft");
        TestWindow viewer("org.example.Viewer", "Photo");
        WaylandRunningApps later;
        // In the order the compositor lists them: when they were opened is not told.
        auto listed = later.list();
        std::sort(listed.begin(), listed.end(), [](const AppInfo& a, const AppInfo& b) { return a.id < b.id; });
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].id, "org.example.Viewer");
        EXPECT_TRUE(listed[0].active);
        EXPECT_EQ(listed[1].id, "org.example.Writer");
        EXPECT_FALSE(listed[1].active);
    }

    TEST_F(WaylandRunningAppsTest, TheIconComesFromTheDesktopFile)
    {
        TestWindow writer("org.example.Writer", "Draft");
        TestWindow unknown("org.example.Unknown", "Nothing");
        ASSERT_TRUE(waitUntil([&] { return apps->list().size() == 2; }));
        const auto png = apps->icon("org.example.Writer.desktop");
        ASSERT_TRUE(png);
        const auto image = QImage::fromData(png->data(), static_cast<int>(png->size()));
        EXPECT_EQ(image.size(), QSize(128, 128));
        EXPECT_EQ(image.pixelColor(64, 64), QColor(10, 200, 30));
        // No desktop file and no theme icon of that name.
        EXPECT_FALSE(apps->icon("org.example.Unknown"));
        EXPECT_FALSE(apps->icon("org.example.NotRunning"));
    }

} // namespace
} // namespace tessil
