// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kde/KdeDesktopActions.h"

#include "EventLoop.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Beside a headless KWin of its own (scripts/with-kde.sh): kglobalaccel, the virtual desktops and the screen locker
// are KWin's; there is no logind or power management on its private bus.

namespace tessil {
namespace {

    // Asks KdeDesktopActions for system actions and judges them by what KWin then reports over
    // D-Bus and by the lines the actions report. The calls behind an action are asynchronous, so
    // the tests poll with waitUntil and let callsInFlight drop to zero before they look at the
    // reports. An empty list of reports means that nothing was complained about.
    QVariant desktopProperty(const char* name)
    {
        QDBusInterface manager(QStringLiteral("org.kde.KWin"), QStringLiteral("/VirtualDesktopManager"),
            QStringLiteral("org.kde.KWin.VirtualDesktopManager"));
        // The property is fetched anew at each call, so polling sees changes. A failed read gives
        // an invalid QVariant, which converts to 0 or an empty string.
        return manager.property(name);
    }

    class KdeDesktopActionsTest : public ::testing::Test {
    protected:
        KdeDesktopActions actions { [this](const std::string& line) { reports.push_back(line); } };
        std::vector<std::string> reports;
    };

    TEST_F(KdeDesktopActionsTest, VirtualDesktopsChangeOneByOneAndStopAtTheEnds)
    {
        QDBusInterface manager(QStringLiteral("org.kde.KWin"), QStringLiteral("/VirtualDesktopManager"),
            QStringLiteral("org.kde.KWin.VirtualDesktopManager"));
        ASSERT_TRUE(manager.isValid()) << manager.lastError().message().toStdString();
        // The positions count from 0, where the existing desktop is, so the new ones go to 1 and
        // 2. They are unsigned because D-Bus matches the argument types of a call.
        manager.call(QStringLiteral("createDesktop"), 1u, QStringLiteral("Second"));
        manager.call(QStringLiteral("createDesktop"), 2u, QStringLiteral("Third"));
        // A count of three holds only if KWin started with a single desktop.
        ASSERT_TRUE(waitUntil([] { return desktopProperty("count").toUInt() == 3; }));
        const auto first = desktopProperty("current").toString();

        actions.perform(SystemAction::workspaceLeft); // already the first
        actions.perform(SystemAction::workspaceRight);
        // The change must have arrived before the next line reads the identifier, or second would
        // hold the first desktop's. Identifiers are compared only for equality.
        ASSERT_TRUE(waitUntil([&] { return desktopProperty("current").toString() != first; }));
        const auto second = desktopProperty("current").toString();
        actions.perform(SystemAction::workspaceRight);
        ASSERT_TRUE(waitUntil([&] { return desktopProperty("current").toString() != second; }));
        const auto third = desktopProperty("current").toString();
        actions.perform(SystemAction::workspaceRight); // the last: stays
        // Sent without waiting for the one before. Had that wrapped round to the first desktop, a
        // step left from there could not end on the second, as it does from the third.
        actions.perform(SystemAction::workspaceLeft);
        EXPECT_TRUE(waitUntil([&] { return desktopProperty("current").toString() == second; }));
        ASSERT_TRUE(waitUntil([&] { return actions.callsInFlight() == 0; }));
        // Checked again with no call left in flight, so a desktop merely passed through does not
        // count as the final one.
        EXPECT_EQ(desktopProperty("current").toString(), second);
        EXPECT_NE(third, second);
        // The message after the check is evaluated only when it fails, so front() is not called on
        // an empty vector.
        EXPECT_TRUE(reports.empty()) << reports.front();
    }

    TEST_F(KdeDesktopActionsTest, TheOverviewIsAskedOfKWinsShortcuts)
    {
        actions.perform(SystemAction::overview);
        actions.perform(SystemAction::applicationWindows);
        // Both shortcuts exist and were invoked without a complaint. (Whether the overview shows cannot be seen
        // here: KWin lists no effect as active without a real display.)
        ASSERT_TRUE(waitUntil([&] { return actions.callsInFlight() == 0; }));
        EXPECT_TRUE(reports.empty()) << reports.front();
    }

    TEST_F(KdeDesktopActionsTest, WithoutLogindTheScreenLocksThroughKWinsLocker)
    {
        const auto active = [] {
            const auto reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetActive")));
            return reply.arguments().value(0).toBool();
        };
        // The screen must start unlocked, or the wait below would succeed without the action
        // having done anything.
        ASSERT_FALSE(active());
        actions.perform(SystemAction::lockScreen);
        EXPECT_TRUE(waitUntil(active));
        ASSERT_TRUE(waitUntil([&] { return actions.callsInFlight() == 0; }));
        EXPECT_TRUE(reports.empty()) << reports.front();
    }

    TEST_F(KdeDesktopActionsTest, WhatThisSessionLacksIsReportedOncePerKind)
    {
        // The status says it before any action is asked; KWin's own shortcuts are there.
        EXPECT_EQ(actions.whyUnavailable(),
            "the display cannot be turned off: KDE's global shortcuts offer no \"Turn Off Screen\" of "
            "org_kde_powerdevil");
        // The first request is finished before the second is made, so the single report expected
        // below shows that the repeat was held back, not that it was still pending.
        for (int i = 0; i < 2; ++i) {
            actions.perform(SystemAction::sleepDisplay);
            ASSERT_TRUE(waitUntil([&] { return actions.callsInFlight() == 0; }));
        }
        ASSERT_EQ(reports.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix and lets the report go on after it.
        EXPECT_EQ(reports[0].rfind("the display cannot be turned off: KDE's global shortcuts offer no \"Turn Off "
                                   "Screen\" of org_kde_powerdevil",
                      0),
            0u)
            << reports[0];
    }

} // namespace
} // namespace tessil
