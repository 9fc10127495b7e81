// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandDesktopActions.h"
#include "platform/wayland/WaylandEventService.h"

#include "EventLoop.h"
#include "WevRecorder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

// Beside a headless sway of their own, with a private bus as both the session and the system bus.

namespace tessil {
namespace {

    using testing::WevRecorder;

    // Runs swaymsg with raw JSON output and waits for it to end, for queries and commands alike.
    // With exceptions turned off, output that does not parse gives a discarded value instead of
    // throwing.
    nlohmann::json swaymsg(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("swaymsg"), QStringList { QStringLiteral("-r") } + arguments);
        process.waitForFinished();
        return nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    }

    // Gives an empty string when no workspace is marked as focused, which matches none of the
    // names the tests expect.
    std::string focusedWorkspace()
    {
        for (const auto& workspace : swaymsg({ "-t", "get_workspaces" })) {
            if (workspace.value("focused", false))
                return workspace.value("name", "");
        }
        return {};
    }

    // Reads the first output only. An output without a "dpms" field counts as powered, while an
    // empty list counts as not powered.
    bool outputPowered()
    {
        const auto outputs = swaymsg({ "-t", "get_outputs" });
        return !outputs.empty() && outputs.front().value("dpms", true);
    }

    // logind on the private bus, which records what it is asked and answers.
    class FakeLogind final : public QDBusVirtualObject {
    public:
        FakeLogind()
        {
            // SubPath sends calls for every path below the registered one to handleMessage,
            // session/auto included. The object is registered before the name, so that nobody can
            // find the service while it has no object to answer.
            auto bus = QDBusConnection::systemBus();
            EXPECT_TRUE(bus.registerVirtualObject("/org/freedesktop/login1", this, QDBusConnection::SubPath));
            EXPECT_TRUE(bus.registerService("org.freedesktop.login1"));
        }
        // Giving up the name is what lets a test go on to see how locking behaves with no logind
        // on the bus.
        ~FakeLogind() override
        {
            QDBusConnection::systemBus().unregisterService("org.freedesktop.login1");
            QDBusConnection::systemBus().unregisterObject("/org/freedesktop/login1");
        }
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
        {
            // Each call is kept as "path interface member" and gets an empty successful reply,
            // whatever it asked. Returning true tells Qt that the message was handled.
            calls.push_back((message.path() + " " + message.interface() + " " + message.member()).toStdString());
            connection.send(message.createReply());
            return true;
        }

        std::vector<std::string> calls;
    };

    // Connects the actions under test to a real event service for switching outputs off, and
    // collects their reports in a vector. The actions are declared last because their callbacks
    // use the other two members, which must be built earlier and destroyed later.
    class WaylandDesktopActionsTest : public ::testing::Test {
    protected:
        WaylandEventService events;
        std::vector<std::string> reported;
        WaylandDesktopActions actions { [this] { return events.turnOutputsOff(); },
            [this](const std::string& line) { reported.push_back(line); } };
    };

    TEST_F(WaylandDesktopActionsTest, WorkspacesChangeThroughSwayAndStopAtTheFirstAndTheLast)
    {
        // Each window shown before the next workspace is taken, or both would open on the second.
        auto shown = [](const std::vector<testing::WevEvent>& printed) {
            return std::any_of(printed.begin(), printed.end(), [](const testing::WevEvent& event) {
                return event.interface == "xdg_toplevel" && event.text.find("width: 1280") != std::string::npos;
            });
        };
        // Sway removes an empty workspace once it loses focus, so each of the two workspaces needs
        // a window to stay in the list. Both recorders therefore live until the end of the test.
        WevRecorder first;
        ASSERT_TRUE(first.waitUntil(shown));
        swaymsg({ "workspace", "2" });
        WevRecorder second;
        ASSERT_TRUE(second.waitUntil(shown));
        ASSERT_TRUE(waitUntil([] { return swaymsg({ "-t", "get_workspaces" }).size() == 2; }));
        ASSERT_TRUE(waitUntil([] { return focusedWorkspace() == "2"; }));

        // Starting on workspace 2, the first step left reaches 1 and the second stays there; the
        // first step right returns to 2 and the second stays. A wrap-around would show up at the
        // repeated steps.
        const std::vector<std::pair<SystemAction, std::string>> steps { { SystemAction::workspaceLeft, "1" },
            { SystemAction::workspaceLeft, "1" }, { SystemAction::workspaceRight, "2" },
            { SystemAction::workspaceRight, "2" } };
        for (const auto& [action, expected] : steps) {
            actions.perform(action);
            // Read without waiting, so perform() must have completed the change by the time it
            // returns.
            EXPECT_EQ(focusedWorkspace(), expected);
        }
        EXPECT_TRUE(reported.empty());
    }

    TEST_F(WaylandDesktopActionsTest, TheOverviewIsReportedUnavailableOnce)
    {
        // With sway's socket only the overview is missing, and the status says so before any is asked.
        EXPECT_EQ(
            actions.whyUnavailable(), "the overview of windows is not available: the wlroots compositors have none");
        actions.perform(SystemAction::overview);
        actions.perform(SystemAction::overview);
        actions.perform(SystemAction::applicationWindows);
        // Three requests make two reports: the repeated overview adds none, while
        // applicationWindows gets one of its own.
        ASSERT_EQ(reported.size(), 2u);
        EXPECT_NE(reported.front().find("overview"), std::string::npos);
    }

    // Headless sway 1.7 accepts the power request but leaves its headless output as it was, so only the request's
    // acceptance is seen here: no report, and the connection still works afterwards.
    TEST_F(WaylandDesktopActionsTest, TurningTheDisplayOffIsAskedOfTheCompositor)
    {
        // Establishes that the output starts out powered, before the request is made.
        ASSERT_TRUE(outputPowered());
        actions.perform(SystemAction::sleepDisplay);
        events.moveTo({ 10, 10 });
        EXPECT_EQ(events.whyUnavailable(), "");
        EXPECT_TRUE(reported.empty());
    }

    TEST_F(WaylandDesktopActionsTest, LockingAsksLogindAndSaysSoWhenNothingAnswers)
    {
        {
            // The block bounds the lifetime of the fake: leaving it takes the service off the bus,
            // so the second lock request below finds nobody to answer.
            FakeLogind logind;
            actions.perform(SystemAction::lockScreen);
            ASSERT_TRUE(waitUntil([&] { return !logind.calls.empty(); }));
            EXPECT_EQ(logind.calls.front(), "/org/freedesktop/login1/session/auto org.freedesktop.login1.Session Lock");
        }
        // Lets whatever is still queued from the first request be handled, so that a late report
        // would be caught by the next check.
        drainEvents();
        EXPECT_TRUE(reported.empty());
        actions.perform(SystemAction::lockScreen);
        ASSERT_TRUE(waitUntil([&] { return !reported.empty(); }));
        EXPECT_NE(reported.front().find("cannot be locked"), std::string::npos);
    }

    TEST(WaylandDesktopActionsWithoutSwayTest, WorkspacesAreReportedUnavailableWithoutSwaysSocket)
    {
        // The variable is cleared before the objects are built and put back before the first
        // ASSERT, which returns from the test on failure and would otherwise leave it unset for
        // later tests.
        const QByteArray saved = qgetenv("SWAYSOCK");
        qunsetenv("SWAYSOCK");
        WaylandEventService events;
        std::vector<std::string> reported;
        WaylandDesktopActions actions(
            [&] { return events.turnOutputsOff(); }, [&](const std::string& line) { reported.push_back(line); });
        // Taken before any action is performed, so the status cannot depend on an earlier failure.
        const auto why = actions.whyUnavailable();
        actions.perform(SystemAction::workspaceRight);
        qputenv("SWAYSOCK", saved);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported.front().find("SWAYSOCK"), std::string::npos);
        // The status names both what sway's socket would give and what no wlroots compositor has.
        EXPECT_NE(why.find("workspaces cannot be changed"), std::string::npos) << why;
        EXPECT_NE(why.find("overview"), std::string::npos) << why;
    }

} // namespace
} // namespace tessil
