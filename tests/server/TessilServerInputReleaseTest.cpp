// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerFixture.h"

namespace tessil {
namespace {

    using InputRelease = ServerFixture;

    TEST_F(InputRelease, HeldButtonsAreReleasedOnceTheLastAdmittedPhoneHasGone)
    {
        auto first = pair("phone-1", "One");
        auto second = pair("phone-2", "Two");
        first->disconnect();
        // Waiting for the list to drop to one proves that the server has handled the first
        // departure, so the zero below is not merely read too early.
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().size() == 1; }));
        EXPECT_EQ(input.releases, 0);
        second->disconnect();
        ASSERT_TRUE(waitUntil([&] { return input.releases == 1; }));
    }

    TEST_F(InputRelease, PhoneThatWasNeverAdmittedReleasesNothing)
    {
        auto stranger = connect("phone-3", "Three");
        handshake(*stranger, false);
        ASSERT_TRUE(stranger->await<msg::PairingPending>());
        ASSERT_TRUE(waitUntil([&] { return panel.asking(); }));
        stranger->disconnect();
        // The withdrawn question is the sign that the departure was handled. Without this wait the
        // count could be zero only because the server had not got to it yet.
        ASSERT_TRUE(waitUntil([&] { return !panel.asking(); }));
        EXPECT_EQ(input.releases, 0);
    }

} // namespace
} // namespace tessil
