// SPDX-License-Identifier: GPL-3.0-or-later
// Where mutter refuses its remote desktop session, the desktop portal serves: a mutter that denies access
// (mutter-refusing.py) and the portal's stand-in (portal-stand-in.py), on a session bus of the test's own. With
// no mutter at all, the same; and where the user asked for the desktop's dialog at every start, mutter is never
// asked.
#include "platform/mutter/MutterEventService.h"
#include "platform/mutter/MutterSession.h"
#include "platform/mutter/MutterTrustProvider.h"
#include "platform/portal/PortalEventService.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalTrustProvider.h"

#include "EventLoop.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    struct FallbackCase {
        const char* name;
        // Which mutter answers: one that denies access, or none.
        bool refusingMutter;
        // The user's setting to go through the desktop's dialog at every start.
        bool consentEveryStart;
        // What the trust's line says of mutter.
        const char* mutterSkipped;
        // How often mutter was asked.
        unsigned mutterAsked;
    };

    void PrintTo(const FallbackCase& tested, std::ostream* out)
    {
        *out << tested.name;
    }

    class MutterFallbackTest : public ::testing::TestWithParam<FallbackCase> {
    protected:
        void SetUp() override
        {
            m_daemon.start(QStringLiteral("dbus-daemon"),
                { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
            ASSERT_TRUE(m_daemon.waitForStarted(5000)) << "dbus-daemon does not start (Debian package dbus-daemon)";
            QDeadlineTimer deadline(10s);
            while (!m_daemon.canReadLine() && !deadline.hasExpired())
                m_daemon.waitForReadyRead(100);
            const auto address = QString::fromUtf8(m_daemon.readLine()).trimmed();
            ASSERT_FALSE(address.isEmpty()) << "dbus-daemon printed no address";
            m_bus = QDBusConnection::connectToBus(address, QStringLiteral("tessil-mutter-fallback-test"));
            ASSERT_TRUE(m_bus.isConnected()) << m_bus.lastError().message().toStdString();

            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
            for (auto [process, script] :
                { std::pair(&m_portal, TESSIL_PORTAL_STAND_IN), std::pair(&m_mutter, TESSIL_MUTTER_REFUSING) }) {
                if (process == &m_mutter && !GetParam().refusingMutter)
                    continue;
                process->setProcessEnvironment(environment);
                process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                process->start(QString::fromLatin1(script), {});
                ASSERT_TRUE(process->waitForReadyRead(10000)) << script << " did not start (python3-gi)";
                ASSERT_EQ(process->readLine().trimmed(), "ready");
            }
        }

        void TearDown() override
        {
            for (QProcess* process : { &m_mutter, &m_portal, &m_daemon }) {
                process->kill();
                process->waitForFinished();
            }
            QDBusConnection::disconnectFromBus(QStringLiteral("tessil-mutter-fallback-test"));
        }

        unsigned calls(const QString& service)
        {
            const auto reply = m_bus.call(QDBusMessage::createMethodCall(
                service, QStringLiteral("/org/tessil/StandIn"), QStringLiteral("org.tessil.StandIn"), "Calls"));
            return reply.arguments().isEmpty() ? 0 : reply.arguments().first().toUInt();
        }

        QProcess m_daemon;
        QProcess m_portal;
        QProcess m_mutter;
        QDBusConnection m_bus { QString() };
    };

    TEST_P(MutterFallbackTest, ThePortalServesAndTheStatusSaysWhyMutterDoesNot)
    {
        const auto& tested = GetParam();
        const std::string skipWhy = tested.consentEveryStart ? "the setting asks for the desktop's dialog" : "";
        auto mutter = std::make_shared<MutterSession>(m_bus, skipWhy);
        auto portal = std::make_shared<PortalSession>(m_bus);
        MutterTrustProvider trust(mutter, std::make_unique<PortalTrustProvider>(portal));
        MutterEventService events(mutter, std::make_unique<PortalEventService>(portal, nullptr), nullptr);
        EXPECT_FALSE(trust.trusted());

        // The phone admitted asks mutter, which refuses; the portal is asked then, once.
        trust.phoneAdmitted();
        ASSERT_TRUE(waitUntil([&] { return trust.trusted(); }, 10s)) << trust.whyUntrusted();
        const auto state = mutter->snapshot().state;
        EXPECT_TRUE(state == MutterSession::State::refused || state == MutterSession::State::skipped);
        EXPECT_NE(mutter->whyNot().find(tested.mutterSkipped), std::string::npos) << mutter->whyNot();
        if (tested.refusingMutter) {
            EXPECT_EQ(calls(QStringLiteral("org.gnome.Mutter.RemoteDesktop")), tested.mutterAsked);
        }

        // Input goes to the portal from now on; mutter is not asked again by the next phone.
        const auto before = calls(QStringLiteral("org.freedesktop.portal.Desktop"));
        events.moveTo({ 100, 100 });
        events.pressButton(MouseButton::left, true);
        events.pressButton(MouseButton::left, false);
        EXPECT_EQ(calls(QStringLiteral("org.freedesktop.portal.Desktop")), before + 3);
        trust.phoneAdmitted();
        EXPECT_TRUE(trust.trusted());
        if (tested.refusingMutter) {
            EXPECT_EQ(calls(QStringLiteral("org.gnome.Mutter.RemoteDesktop")), tested.mutterAsked);
        }
        EXPECT_EQ(events.activeDisplays(), (std::vector<Rect> { { 0, 0, 1280, 720 } }));
    }

    // The portal's own line, when its input waits, follows with why mutter was passed over.
    TEST_P(MutterFallbackTest, ThePortalsLineNamesWhyMutterWasPassedOver)
    {
        const auto& tested = GetParam();
        const std::string skipWhy = tested.consentEveryStart ? "the setting asks for the desktop's dialog" : "";
        auto mutter = std::make_shared<MutterSession>(m_bus, skipWhy);
        MutterTrustProvider trust(
            mutter, std::make_unique<PortalTrustProvider>(std::make_shared<PortalSession>(m_bus)));
        if (!tested.consentEveryStart) {
            mutter->request();
            ASSERT_TRUE(waitUntil([&] { return mutter->snapshot().state == MutterSession::State::refused; }, 10s));
        }
        const auto why = trust.whyUntrusted();
        EXPECT_NE(why.find("asked through the desktop portal"), std::string::npos) << why;
        EXPECT_NE(why.find("mutter's own remote desktop is not used: "), std::string::npos) << why;
        EXPECT_NE(why.find(tested.mutterSkipped), std::string::npos) << why;
        const auto route = trust.inputRoute();
        EXPECT_TRUE(route.starts_with("the desktop portal, ")) << route;
        EXPECT_NE(route.find(tested.mutterSkipped), std::string::npos) << route;
    }

    INSTANTIATE_TEST_SUITE_P(Refusals, MutterFallbackTest,
        ::testing::Values(FallbackCase { "accessDenied", true, false, "org.freedesktop.DBus.Error.AccessDenied", 1 },
            FallbackCase { "noMutter", false, false, "org.freedesktop.DBus.Error.ServiceUnknown", 0 },
            FallbackCase { "consentEveryStart", true, true, "the setting asks for the desktop's dialog", 0 }),
        [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace tessil
