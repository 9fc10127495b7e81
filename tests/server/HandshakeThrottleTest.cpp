// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/HandshakeThrottle.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // Pins the limits on starting handshakes with a throttle on a hand-set clock: no time passes
    // for it unless a test advances now, which the clock lambda reads at each call. A pairing
    // attempt is held to five per source and sixty over all sources in a sliding minute, a
    // reconnection to ten per source. verified and escalate take the attempt that begin returned
    // and change what it counts as, so the cases fill a budget, alter an attempt and probe with
    // another begin.
    class HandshakeThrottleTest : public testing::Test {
    protected:
        HandshakeThrottle throttle { {}, [this] { return now; } };
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1h;
    };

    TEST_F(HandshakeThrottleTest, FiveAttemptsPerSourceInAnyMinute)
    {
        for (int second = 0; second < 50; second += 10) {
            now += 10s;
            EXPECT_TRUE(throttle.begin("192.0.2.1")) << second;
        }
        // The five attempts began at 10, 20, 30, 40 and 50 seconds, so at 69 the first is 59
        // seconds old and still counts.
        now += 19s;
        EXPECT_FALSE(throttle.begin("192.0.2.1"));
        EXPECT_TRUE(throttle.begin("192.0.2.2")) << "another source has attempts of its own";

        // The first attempt leaves the window exactly 60 seconds after it began: one more may start, and no
        // second one until the next leaves.
        now += 1s;
        EXPECT_TRUE(throttle.begin("192.0.2.1"));
        EXPECT_FALSE(throttle.begin("192.0.2.1"));
        now += 10s;
        EXPECT_TRUE(throttle.begin("192.0.2.1"));
    }

    TEST_F(HandshakeThrottleTest, SixtyAttemptsInAllInAnyMinute)
    {
        // One attempt per source stays below the limit of five, so the refusal that follows can
        // only come from the total.
        for (int source = 0; source < 60; ++source)
            ASSERT_TRUE(throttle.begin("192.0.2." + std::to_string(source))) << source;
        EXPECT_FALSE(throttle.begin("198.51.100.1"));
        now += 60s;
        EXPECT_TRUE(throttle.begin("198.51.100.1"));
    }

    TEST_F(HandshakeThrottleTest, AttemptsEndingVerifiedNeverCount)
    {
        // A hundred exceeds both limits while the clock stands still, so if verified left attempts
        // counted, the sixth begin would already fail.
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto started = throttle.begin("192.0.2.1");
            ASSERT_TRUE(started) << attempt;
            throttle.verified(*started);
        }
        // Still open and unverified: these count, however the connections end.
        for (int attempt = 0; attempt < 5; ++attempt)
            ASSERT_TRUE(throttle.begin("192.0.2.1"));
        EXPECT_FALSE(throttle.begin("192.0.2.1"));
    }

    TEST_F(HandshakeThrottleTest, VerifyingAnAttemptFreesItsPlace)
    {
        std::optional<HandshakeThrottle::Attempt> first;
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto started = throttle.begin("192.0.2.1");
            ASSERT_TRUE(started);
            first = first ? first : started;
        }
        ASSERT_FALSE(throttle.begin("192.0.2.1"));
        throttle.verified(*first);
        EXPECT_TRUE(throttle.begin("192.0.2.1"));
        throttle.verified(*first); // a second report changes nothing
        EXPECT_FALSE(throttle.begin("192.0.2.1"));
    }

    TEST_F(HandshakeThrottleTest, ReconnectionsHaveTheirOwnBudgetPerSourceAndNoneInAll)
    {
        using Kind = HandshakeThrottle::Kind;
        for (int source = 0; source < 60; ++source)
            ASSERT_TRUE(throttle.begin("192.0.2." + std::to_string(source))) << source;
        ASSERT_FALSE(throttle.begin("198.51.100.1"));

        // Strangers that used up every pairing leave the reconnections alone, from any source.
        for (int source = 0; source < 100; ++source) {
            for (int count = 0; count < 10; ++count)
                ASSERT_TRUE(throttle.begin("203.0.113." + std::to_string(source), Kind::reconnection)) << source;
        }
        EXPECT_FALSE(throttle.begin("203.0.113.0", Kind::reconnection));
        // This source has a pairing attempt counted above and the pairing total is still full;
        // neither touches its reconnections.
        EXPECT_TRUE(throttle.begin("192.0.2.0", Kind::reconnection));
    }

    TEST_F(HandshakeThrottleTest, AReconnectionThatEscalatesCountsAsAPairing)
    {
        using Kind = HandshakeThrottle::Kind;
        for (int count = 0; count < 4; ++count)
            ASSERT_TRUE(throttle.begin("192.0.2.1"));
        auto reconnection = throttle.begin("192.0.2.1", Kind::reconnection);
        ASSERT_TRUE(reconnection);
        auto pairing = throttle.escalate(*reconnection, "192.0.2.1");
        ASSERT_TRUE(pairing);
        EXPECT_FALSE(throttle.begin("192.0.2.1")) << "five pairings now";
        // The inner begin has to succeed, since its result is dereferenced; only the escalation is
        // refused, for want of a pairing place.
        EXPECT_FALSE(throttle.escalate(*throttle.begin("192.0.2.1", Kind::reconnection), "192.0.2.1"));

        // The escalated reconnection no longer counts as one; the refused one still does.
        for (int count = 0; count < 9; ++count)
            ASSERT_TRUE(throttle.begin("192.0.2.1", Kind::reconnection)) << count;
        // The refused escalation and the nine make ten; had the escalated one still counted, the
        // ninth would have failed.
        EXPECT_FALSE(throttle.begin("192.0.2.1", Kind::reconnection));
    }

} // namespace
} // namespace tessil
