// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/PromptCooldown.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // Checks how long a source must wait after prompts that went unanswered, on a clock that moves
    // only when a test moves it. waitOf measures a wait by stepping that shared clock until the
    // source is free, so it leaves now at the end of the wait and the next step starts from there.
    class PromptCooldownTest : public testing::Test {
    protected:
        // How long the source waits now, to the second.
        std::chrono::seconds waitOf(const std::string& source)
        {
            const auto start = now;
            while (cooldown.waiting(source))
                now += 1s;
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - start);
            return waited;
        }

        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1h;
        PromptCooldown cooldown { {}, [this] { return now; } };
    };

    TEST_F(PromptCooldownTest, WaitsDoubleUpToFourMinutesPerSource)
    {
        EXPECT_FALSE(cooldown.waiting("192.0.2.1"));
        // The second 240 shows the cap. It also shows that a prompt unanswered just as a
        // four-minute wait ends still continues the series.
        for (auto expected : { 15s, 30s, 60s, 120s, 240s, 240s }) {
            cooldown.unanswered("192.0.2.1");
            EXPECT_FALSE(cooldown.waiting("192.0.2.2"));
            EXPECT_EQ(waitOf("192.0.2.1"), expected);
        }
    }

    TEST_F(PromptCooldownTest, AnApprovalOrAQuietSpellStartsAfresh)
    {
        cooldown.unanswered("192.0.2.1");
        cooldown.unanswered("192.0.2.1");
        cooldown.approved("192.0.2.1");
        EXPECT_FALSE(cooldown.waiting("192.0.2.1"));
        cooldown.unanswered("192.0.2.1");
        EXPECT_EQ(waitOf("192.0.2.1"), 15s);

        cooldown.unanswered("192.0.2.1");
        EXPECT_EQ(waitOf("192.0.2.1"), 30s);
        // waitOf left the clock at the end of the 30-second wait, so the quiet time starts there;
        // without the reset the next wait would be 60 seconds.
        now += 4min;
        cooldown.unanswered("192.0.2.1");
        EXPECT_EQ(waitOf("192.0.2.1"), 15s);
    }

} // namespace
} // namespace tessil
