// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeDesktopActions.h"

#include "GnomeShell.h"

#include <QDBusArgument>

#include <algorithm>
#include <vector>

// Beside a headless gnome-shell of its own with Tessil's extension installed (scripts/with-gnome.sh --shell), a
// mocked logind without Lock and no screen saver.

namespace tessil {
namespace {

    unsigned workspaceIndex()
    {
        const auto reply = test::shellCall("/org/tessil/Windows", "org.tessil.Windows", "Workspace");
        return reply.arguments().value(0).toUInt();
    }

    QVariant property(const char* service, const char* path, const char* interface, const char* name)
    {
        auto message = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        message << QString::fromLatin1(interface) << QString::fromLatin1(name);
        const auto reply = QDBusConnection::sessionBus().call(message);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    class GnomeDesktopActionsTest : public ::testing::Test {
    protected:
        bool settled()
        {
            return waitUntil([&] { return actions.callsInFlight() == 0; });
        }

        GnomeDesktopActions actions { [this](const std::string& line) { reports.push_back(line); } };
        std::vector<std::string> reports;
    };

    TEST_F(GnomeDesktopActionsTest, WorkspacesChangeOneByOneAndStopAtTheEnds)
    {
        ASSERT_TRUE(test::setExtensionEnabled(true));
        // GNOME keeps one empty workspace after the last used one: a window on the first makes two.
        test::TestWindow writer("org.example.Writer", "Draft");
        const auto reply = test::shellCall("/org/tessil/Windows", "org.tessil.Windows", "Workspace");
        ASSERT_EQ(reply.arguments().value(1).toUInt(), 2u);
        ASSERT_EQ(workspaceIndex(), 0u);
        actions.perform(SystemAction::workspaceLeft);
        ASSERT_TRUE(settled());
        EXPECT_EQ(workspaceIndex(), 0u);
        actions.perform(SystemAction::workspaceRight);
        ASSERT_TRUE(settled());
        EXPECT_EQ(workspaceIndex(), 1u);
        actions.perform(SystemAction::workspaceRight);
        ASSERT_TRUE(settled());
        EXPECT_EQ(workspaceIndex(), 1u);
        actions.perform(SystemAction::workspaceLeft);
        ASSERT_TRUE(settled());
        EXPECT_EQ(workspaceIndex(), 0u);
        EXPECT_TRUE(reports.empty()) << reports.front();
    }

    TEST_F(GnomeDesktopActionsTest, TheOverviewShowsWithOrWithoutTheExtension)
    {
        for (bool extension : { true, false }) {
            SCOPED_TRACE(extension ? "with the extension" : "without it");
            ASSERT_TRUE(test::setExtensionEnabled(extension));
            auto hide = QDBusMessage::createMethodCall(
                "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set");
            hide << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive")
                 << QVariant::fromValue(QDBusVariant(false));
            QDBusConnection::sessionBus().call(hide);
            ASSERT_TRUE(waitUntil([] {
                return !property("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive").toBool();
            }));
            actions.perform(SystemAction::overview);
            ASSERT_TRUE(settled());
            EXPECT_TRUE(waitUntil([] {
                return property("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive").toBool();
            }));
        }
        EXPECT_TRUE(reports.empty()) << reports.front();
    }

    TEST_F(GnomeDesktopActionsTest, TheDisplayGoesOffThroughMutter)
    {
        actions.perform(SystemAction::sleepDisplay);
        ASSERT_TRUE(settled());
        EXPECT_EQ(property("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                      "org.gnome.Mutter.DisplayConfig", "PowerSaveMode")
                      .toInt(),
            3);
        EXPECT_TRUE(reports.empty()) << reports.front();
    }

    TEST_F(GnomeDesktopActionsTest, TheStatusNamesTheExtensionOnlyWhileItIsOff)
    {
        ASSERT_TRUE(test::setExtensionEnabled(true));
        EXPECT_EQ(actions.whyUnavailable(), "");
        ASSERT_TRUE(test::setExtensionEnabled(false));
        EXPECT_EQ(actions.whyUnavailable(),
            "workspaces cannot be changed: install and enable the GNOME Shell extension tessil@tessil.app");
    }

    TEST_F(GnomeDesktopActionsTest, WhatThisSessionLacksIsReportedOncePerKind)
    {
        ASSERT_TRUE(test::setExtensionEnabled(false));
        for (int i = 0; i < 2; ++i) {
            actions.perform(SystemAction::lockScreen);
            actions.perform(SystemAction::workspaceRight);
            ASSERT_TRUE(settled());
        }
        ASSERT_EQ(reports.size(), 2u);
        std::sort(reports.begin(), reports.end());
        EXPECT_EQ(
            reports[0].rfind("the screen cannot be locked: neither logind nor GNOME's screen saver answers", 0), 0u)
            << reports[0];
        EXPECT_EQ(reports[1].rfind("workspaces cannot be changed: install and enable the GNOME Shell extension "
                                   "tessil@tessil.app",
                      0),
            0u)
            << reports[1];
    }

} // namespace
} // namespace tessil
