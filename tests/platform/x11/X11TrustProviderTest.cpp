// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11TrustProvider.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Checks that a provider is trusted, with an empty reason, on a working display, and that it
    // otherwise says why not. The first test needs the surrounding environment to offer such a
    // display.
    TEST(X11TrustProviderTest, TrustedOnADisplayWithXTest)
    {
        X11TrustProvider trust;
        EXPECT_TRUE(trust.trusted());
        EXPECT_EQ(trust.whyUntrusted(), "");
    }

    TEST(X11TrustProviderTest, UntrustedWithoutAReachableDisplay)
    {
        const struct {
            std::optional<std::string> display;
            std::string reasonStart;
        } cases[] = {
            { std::nullopt, "no X display: set DISPLAY" },
            { "", "no X display: set DISPLAY" },
            { ":4095", "cannot connect to the X display :4095" },
        };
        for (const auto& tested : cases) {
            SCOPED_TRACE(tested.display.value_or("(unset)"));
            // Set before the provider is built, so that its constructor already meets the tested
            // DISPLAY.
            ScopedEnvironment display("DISPLAY", tested.display);
            X11TrustProvider trust;
            EXPECT_FALSE(trust.trusted());
            // rfind from position 0 can match only at the start, so text after the expected
            // beginning is free.
            EXPECT_EQ(trust.whyUntrusted().rfind(tested.reasonStart, 0), 0u) << trust.whyUntrusted();
        }
    }

} // namespace
} // namespace tessil
