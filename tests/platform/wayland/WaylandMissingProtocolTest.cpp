// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandEventService.h"
#include "platform/wayland/WaylandTrustProvider.h"

#include "MiniCompositor.h"

#include <gtest/gtest.h>

// Against a compositor of the test's own that lacks one protocol or another, or goes away.

namespace tessil {
namespace {

    using testing::MiniCompositor;

    // One compositor set-up with the protocol names that the status must contain and those it must
    // not. The second list catches a status that blames everything whenever one thing is missing.
    struct MissingCase {
        const char* name;
        MiniCompositor::Offers offers;
        std::vector<std::string> named;
        std::vector<std::string> notNamed;
    };

    class WaylandMissingProtocolTest : public ::testing::TestWithParam<MissingCase> { };

    TEST_P(WaylandMissingProtocolTest, TheStatusNamesExactlyWhatIsMissing)
    {
        const auto& tested = GetParam();
        // Built first, because its constructor sets the environment through which the provider and
        // the service find it, and so also destroyed last.
        MiniCompositor compositor(tested.offers);
        WaylandTrustProvider trust;
        WaylandEventService events;
        const auto untrusted = trust.whyUntrusted();
        const auto unavailable = events.whyUnavailable();
        EXPECT_FALSE(trust.trusted());
        for (const auto& name : tested.named) {
            EXPECT_NE(untrusted.find(name), std::string::npos) << untrusted;
            EXPECT_NE(unavailable.find(name), std::string::npos) << unavailable;
        }
        for (const auto& name : tested.notNamed) {
            EXPECT_EQ(untrusted.find(name), std::string::npos) << untrusted;
            EXPECT_EQ(unavailable.find(name), std::string::npos) << unavailable;
        }
        // What the compositor offers still works: its outputs are read.
        EXPECT_EQ(events.activeDisplays(), (std::vector<Rect> { { 0, 0, 1024, 768 } }));
    }

    // In the "neither" case the empty braces leave both offers at false, and the empty last list
    // means that only the presence of the two names is checked.
    INSTANTIATE_TEST_SUITE_P(Compositors, WaylandMissingProtocolTest,
        ::testing::Values(MissingCase { "noKeyboard", { .virtualPointer = true, .virtualKeyboard = false },
                              { "zwp_virtual_keyboard_manager_v1" }, { "zwlr_virtual_pointer_manager_v1" } },
            MissingCase { "noPointer", { .virtualPointer = false, .virtualKeyboard = true },
                { "zwlr_virtual_pointer_manager_v1" }, { "zwp_virtual_keyboard_manager_v1" } },
            MissingCase {
                "neither", {}, { "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1" }, {} }),
        [](const ::testing::TestParamInfo<MissingCase>& tested) { return std::string(tested.param.name); });

    TEST(WaylandLostCompositorTest, AServiceWhoseCompositorWentAwaySaysSoAndConnectsAgainWhenItIsBack)
    {
        auto compositor = std::make_unique<MiniCompositor>(MiniCompositor::Offers { true, true });
        WaylandEventService events;
        ASSERT_EQ(events.whyUnavailable(), "");
        events.moveTo({ 10, 10 });
        // Ends the server while the service still holds its connection; the MiniCompositor object
        // itself lives on until it is replaced below.
        compositor->stop();
        // The next event finds the connection broken; nothing is posted, and the status says why.
        events.moveTo({ 20, 20 });
        const auto why = events.whyUnavailable();
        EXPECT_NE(why.find("Wayland compositor"), std::string::npos) << why;

        // The replacement is constructed, and the environment pointed at it, before the old object
        // is destroyed. No event is posted afterwards, so asking for the status must itself be
        // enough to reconnect.
        compositor = std::make_unique<MiniCompositor>(MiniCompositor::Offers { true, true });
        EXPECT_EQ(events.whyUnavailable(), "");
    }

    TEST(WaylandLostCompositorTest, WithoutACompositorTheStatusSaysWhichOneCannotBeReached)
    {
        ::setenv("WAYLAND_DISPLAY", "tessil-no-such-display", 1);
        // Constructed only after the variable names a display that does not exist, and that name
        // must appear in the status.
        WaylandEventService events;
        WaylandTrustProvider trust;
        EXPECT_NE(events.whyUnavailable().find("tessil-no-such-display"), std::string::npos);
        EXPECT_FALSE(trust.trusted());
    }

} // namespace
} // namespace tessil
