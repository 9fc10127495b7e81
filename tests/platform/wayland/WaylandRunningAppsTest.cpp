// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandRunningApps.h"

#include "windowlist/WindowListSuite.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

// Beside a headless sway of its own, with windows of the test's own client (wayland_test_window).

namespace tessil {
namespace {

    // The app id of the window sway has focused.
    std::string focusedAppID()
    {
        QProcess process;
        process.start(QStringLiteral("swaymsg"), { "-r", "-t", "get_tree" });
        process.waitForFinished();
        const auto tree = nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
        // Searches the tree depth first and stops at the first match; it is a std::function so
        // that the lambda can call itself by name.
        std::function<std::string(const nlohmann::json&)> find = [&](const nlohmann::json& node) -> std::string {
            // Focus can also rest on a node without an app id, such as an empty workspace, or on
            // one whose app_id is null. The type check keeps get() from throwing there.
            if (node.value("focused", false) && node.contains("app_id") && node["app_id"].is_string())
                return node["app_id"].get<std::string>();
            // Sway lists floating windows apart from tiled ones, so both lists have to be
            // searched.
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

    // Supplies the shared window list suites with what is particular to sway: the class under
    // test, a preparation step that has nothing to do here, and a way to check focus.
    struct SwayWindowList {
        using Apps = WaylandRunningApps;
        static void prepare() { }
        static constexpr bool focusFollowsWindows = true;
        static void expectFocused(const std::string& appID)
        {
            // Polls, because focus may reach sway's tree only some time after the request.
            EXPECT_TRUE(waitUntil([&] { return focusedAppID() == appID; })) << appID;
        }
    };

} // namespace

namespace test {
    INSTANTIATE_TYPED_TEST_SUITE_P(Sway, WindowListTest, SwayWindowList);
    INSTANTIATE_TYPED_TEST_SUITE_P(Sway, WindowListStartTest, SwayWindowList);
} // namespace test

namespace {

    using WaylandRunningAppsTest = test::WindowListTest<SwayWindowList>;

    TEST_F(WaylandRunningAppsTest, AnAppWithNeitherDesktopFileNorThemeIconHasNoIcon)
    {
        test::TestWindow unknown("org.example.Unknown", "Nothing");
        // Waits for the window to be listed first, so that the missing icon is that of a known
        // app.
        ASSERT_TRUE(waitUntil([&] { return apps->list().size() == 1; }));
        EXPECT_FALSE(apps->icon("org.example.Unknown"));
    }

} // namespace
} // namespace tessil
