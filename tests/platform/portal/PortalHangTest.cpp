// SPDX-License-Identifier: GPL-3.0-or-later
// A desktop portal that stops answering: a stand-in of the test's own (portal-stand-in.py) on a session bus of the
// test's own. Input waits on it at most once, is then dropped at once and said to be unavailable, and goes again
// once the portal answers; the capture's PipeWire remote is given up within its bound.
#include "platform/portal/PortalEventService.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalTrustProvider.h"

#include "EventLoop.h"
#include "PortalStandIn.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    double millisecondsSince(Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    class PortalHangTest : public ::testing::Test {
    protected:
        void SetUp() override { m_portal.start(QStringLiteral("tessil-portal-hang-test")); }

        QDBusMessage standIn(const char* method) { return m_portal.call(method); }
        // The input calls that reached the portal so far, all or those that released a key or a button.
        unsigned calls() { return m_portal.count("Calls"); }
        unsigned releases() { return m_portal.count("Releases"); }

        PortalStandIn m_portal;
        QDBusConnection& m_bus = m_portal.bus();
    };

    TEST_F(PortalHangTest, InputIsDroppedAtOnceWhileThePortalHangsAndGoesAgainOnceItAnswers)
    {
        auto session = std::make_shared<PortalSession>(m_bus);
        session->request();
        ASSERT_TRUE(waitUntil([&] { return session->snapshot().state == PortalSession::State::started; }))
            << session->whyNot();
        PortalEventService events(session, nullptr);
        PortalTrustProvider trust(session);
        auto before = calls();
        events.moveTo({ 10, 10 });
        EXPECT_EQ(calls(), before + 1);
        EXPECT_TRUE(trust.trusted());

        ASSERT_EQ(standIn("Hang").type(), QDBusMessage::ReplyMessage);
        // A burst of motion as phones send it, each event timed as the input thread spends it.
        before = calls();
        constexpr int burst = 200;
        std::vector<double> spent;
        const auto started = Clock::now();
        for (int i = 0; i < burst; ++i) {
            const auto start = Clock::now();
            events.moveTo({ 20.0 + i, 20 });
            spent.push_back(millisecondsSince(start));
        }
        const double total = millisecondsSince(started);
        std::sort(spent.begin() + 1, spent.end());
        std::printf("hung portal, %d motion events: first %.1f ms, then median %.3f ms, max %.3f ms; all %.1f ms\n",
            burst, spent[0], spent[1 + (burst - 1) / 2], spent.back(), total);
        const double bound = double(PortalSession::sendTimeout.count());
        EXPECT_LT(spent[0], bound + 250) << "the first event waits no longer than the bound";
        EXPECT_LT(spent.back(), 50) << "the events after it wait on the portal";
        EXPECT_LT(total, bound + 1000);
        // Dropped, not queued behind the unanswered one: the portal got that one and at most a probe.
        EXPECT_LE(calls(), before + 2);
        EXPECT_FALSE(trust.trusted());
        EXPECT_NE(events.whyUnavailable().find("the desktop portal does not answer"), std::string::npos)
            << events.whyUnavailable();
        EXPECT_EQ(trust.whyUntrusted(), "Input cannot reach the desktop: " + session->whyNot());

        // The capture's remote is not waited for past its bound either.
        const auto opening = Clock::now();
        auto remote = session->openPipeWireRemote();
        const double opened = millisecondsSince(opening);
        ASSERT_FALSE(remote);
        EXPECT_NE(remote.error().find("did not open a PipeWire remote within 3 s"), std::string::npos)
            << remote.error();
        EXPECT_LT(opened, double(PortalSession::openTimeout.count()) + 1000);
        std::printf("hung portal, OpenPipeWireRemote given up after %.0f ms\n", opened);

        // A key typed meanwhile: had the portal kept its press, its release comes once the portal answers.
        events.pressKey(38, {});
        EXPECT_LE(calls(), before + 2);
        const auto released = releases();

        // Answering again, it takes input once it has answered a probe; input goes on from there.
        ASSERT_EQ(standIn("Answer").type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(waitUntil(
            [&] {
                events.moveTo({ 5, 5 });
                return trust.trusted();
            },
            10s))
            << session->whyNot();
        EXPECT_EQ(session->whyNot(), "");
        EXPECT_TRUE(waitUntil([&] { return releases() == released + 1; })) << releases() - released << " releases";
        before = calls();
        events.moveTo({ 6, 6 });
        EXPECT_EQ(calls(), before + 1);
    }

} // namespace
} // namespace tessil
