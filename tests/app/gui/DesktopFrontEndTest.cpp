// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/DesktopFrontEnd.h"
#include "app/Settings.h"

#include "DesktopHelper.h"
#include "ScratchFolder.h"
#include "ServerFixture.h"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // The launch: which windows open, with a tray host on the bus or without one.
    class DesktopFrontEndTest : public ServerFixture {
    protected:
        // Builds fresh parts for each front end. The quit callback just counts, so pressing Quit
        // in a test leaves the test process running and the press can be checked through quits.
        DesktopFrontEnd::Parts frontEndParts()
        {
            return { .defaults = defaults,
                .version = QStringLiteral("1.0.0"),
                .productPageURL = Settings().productPageURL,
                .updateFeedURL = Settings().updateFeedURL,
                .quit = [this] { ++quits; },
                .whatIsMissing = {},
                .promptForAccessibility = {} };
        }

        ScratchFolder config;
        // Takes its value from config.path(), so config must stay declared above it: members are
        // initialised in declaration order.
        ScopedEnvironment configHome { "XDG_CONFIG_HOME", config.path().string() };
        int quits = 0;
    };

    TEST_F(DesktopFrontEndTest, WithoutATrayTheWindowOpensWithQuitAndSaysWhy)
    {
        // Removes one other reason for the window to open, since a user who is not yet onboarded
        // gets it at launch anyway.
        defaults.setValue(Onboarding::onboardedKey, true);
        DesktopFrontEnd desktop(frontEndParts());
        // Capturing starts after construction, so the exact comparison below covers what start()
        // prints and nothing from the constructor.
        testing::internal::CaptureStderr();
        desktop.start(*server);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No system tray on this desktop: Tessil shows its window instead\n");
        ASSERT_TRUE(desktop.onboarding()->window());
        EXPECT_TRUE(desktop.onboarding()->window()->isVisible());
        // The helper is a tray host as well as the presser, so it must not exist before start()
        // has looked for a tray.
        DesktopHelper desktopHelper;
        ASSERT_TRUE(desktopHelper.press(QStringLiteral("push button"), QStringLiteral("Quit Tessil")));
        EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
    }

    TEST_F(DesktopFrontEndTest, TheWindowOpensAtLaunchOnlyUntilOnboardedAndTrusted)
    {
        DesktopHelper tray;
        ASSERT_TRUE(tray.started);
        struct Case {
            bool onboarded;
            bool trusted;
            bool opens;
        };
        // Either missing condition opens the window: not onboarded but trusted opens it, onboarded
        // but untrusted opens it, and both together leave it closed.
        for (const Case& c : { Case { false, true, true }, Case { true, false, true }, Case { true, true, false } }) {
            SCOPED_TRACE(testing::Message() << "onboarded " << c.onboarded << ", trusted " << c.trusted);
            defaults.setValue(Onboarding::onboardedKey, c.onboarded);
            trust.value = c.trusted;
            // The server notices a changed trust value only after a while. Without this wait the
            // front end could start on the state of the previous case.
            ASSERT_TRUE(waitUntil([&] { return server->trusted() == c.trusted; }));
            DesktopFrontEnd desktop(frontEndParts());
            desktop.start(*server);
            EXPECT_TRUE(desktop.tray()->trayIcon()->isVisible());
            // window() can be null when nothing has opened, so the pointer is tested first and
            // null counts as not open.
            EXPECT_EQ(desktop.onboarding()->window() && desktop.onboarding()->window()->isVisible(), c.opens);
            // Opening the program again shows it anyway.
            desktop.reopen();
            EXPECT_TRUE(desktop.onboarding()->window()->isVisible());
        }
    }

} // namespace
} // namespace tessil
