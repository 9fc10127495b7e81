// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/HandshakeThrottle.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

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
        for (int source = 0; source < 60; ++source)
            ASSERT_TRUE(throttle.begin("192.0.2." + std::to_string(source))) << source;
        EXPECT_FALSE(throttle.begin("198.51.100.1"));
        now += 60s;
        EXPECT_TRUE(throttle.begin("198.51.100.1"));
    }

    TEST_F(HandshakeThrottleTest, AttemptsEndingVerifiedNeverCount)
    {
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

} // namespace
} // namespace tessil
