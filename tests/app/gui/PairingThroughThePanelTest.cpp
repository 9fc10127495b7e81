// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/PairingWindow.h"

#include "DesktopHelper.h"
#include "ServerFixture.h"

#include <QWindow>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // A phone pairs with a server that asks through the real panel, and a person answers it through AT-SPI.
    class PairingThroughThePanel : public ServerFixture {
    protected:
        // Starts a second server on the fixture's fakes, with the real panel in the place of the
        // pairing prompt. The parts are listed by position, so their order must follow
        // ServerParts. The caller declares the window before the server, so that the window is
        // destroyed last.
        std::unique_ptr<TessilServer> serverAsking(PairingWindow& window)
        {
            ServerParts fakes = parts();
            auto asking = std::make_unique<TessilServer>(
                ServerParts { fakes.defaults, fakes.keyStore, window, fakes.advertiser, fakes.datagrams, fakes.input,
                    fakes.keyMaps, fakes.nowPlaying, fakes.screen, fakes.apps, fakes.clipboard, fakes.trust,
                    fakes.hostInfo },
                settings());
            asking->start();
            return asking;
        }

        // The phone's first pairing up to the question on this computer.
        std::unique_ptr<TestPhone> ask(TessilServer& asking, PairingWindow& window, const std::string& name)
        {
            auto phone = std::make_unique<TestPhone>("phone-1", name);
            EXPECT_TRUE(phone->connect(asking.port()));
            handshake(*phone, false);
            // The phone hears that its request is pending while nobody has answered yet. Returning
            // at this point leaves the decision to the test.
            EXPECT_TRUE(phone->await<msg::PairingPending>());
            // The panel may not exist until a question is asked, so the pointer is checked before
            // its visibility.
            EXPECT_TRUE(waitUntil([&] { return window.panel() && window.panel()->isVisible(); }));
            return phone;
        }

        DesktopHelper desktop;
    };

    TEST_F(PairingThroughThePanel, PairAdmitsThePhoneThatShowsTheSameCode)
    {
        ASSERT_TRUE(desktop.started);
        PairingWindow window;
        auto asking = serverAsking(window);
        auto phone = ask(*asking, window, "Kitchen Phone");
        // The keys are dereferenced on the next line, so the test has to stop here if the
        // handshake produced none.
        ASSERT_TRUE(phone->keys);
        const std::string code = phone->keys->code;
        // The split below relies on exactly six characters.
        ASSERT_EQ(code.size(), 6u);
        // The panel shows the code in two groups of three: 123456 is expected as "Code 123 456".
        // It is built from the phone's own code, so a match proves that both sides derived the
        // same one.
        const QString spoken = QStringLiteral("Code ") + QString::fromStdString(code.substr(0, 3)) + QLatin1Char(' ')
            + QString::fromStdString(code.substr(3));
        ASSERT_TRUE(waitUntil([&] {
            return DesktopHelper::hasAccessible(desktop.accessibles(), QStringLiteral("label"), spoken);
        })) << "the panel does not show "
            << spoken.toStdString();
        // Pressed only after the codes have been compared, as a person would do.
        ASSERT_TRUE(desktop.press(QStringLiteral("push button"), QStringLiteral("Pair")));
        // Receiving the apps shows that the phone was let in, and the server's own list is then
        // checked as well.
        EXPECT_TRUE(phone->await<msg::Apps>());
        EXPECT_TRUE(
            waitUntil([&] { return asking->connectedDevices() == std::vector<std::string> { "Kitchen Phone" }; }));
        EXPECT_FALSE(window.panel()->isVisible());
    }

    TEST_F(PairingThroughThePanel, APhoneThatGoesAwayTakesItsQuestionWithIt)
    {
        PairingWindow window;
        auto asking = serverAsking(window);
        auto phone = ask(*asking, window, "Kitchen Phone");
        // The phone leaves while the question is still open, before anyone has pressed a button.
        phone->disconnect();
        EXPECT_TRUE(waitUntil([&] { return !window.panel()->isVisible(); }));
        // The panel closing by itself must not count as consent, so no pairing may be stored.
        EXPECT_FALSE(asking->hasPairedPhones());
    }

} // namespace
} // namespace tessil
