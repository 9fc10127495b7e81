// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/TerminationSignals.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace tessil {
namespace {

    TEST(TerminationSignals, ReachTheEventLoopAndTheEarlierHandlersComeBack)
    {
        std::vector<int> received;
        {
            auto installed = TerminationSignals::install([&](int signal) { received.push_back(signal); });
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_FALSE(TerminationSignals::install([](int) {}));

            std::raise(SIGTERM);
            // Nothing runs inside the handler itself.
            EXPECT_TRUE(received.empty());
            ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
            std::raise(SIGINT);
            ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
        }
        EXPECT_EQ(received, (std::vector<int> { SIGTERM, SIGINT }));
        for (int signal : { SIGINT, SIGTERM }) {
            struct sigaction current { };
            ASSERT_EQ(::sigaction(signal, nullptr, &current), 0);
            EXPECT_EQ(current.sa_handler, SIG_DFL) << signal;
        }
    }

} // namespace
} // namespace tessil
