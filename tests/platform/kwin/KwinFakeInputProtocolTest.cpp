// SPDX-License-Identifier: GPL-3.0-or-later
// The requests KwinEventService makes of KWin's fake input, against a stand-in compositor of the test's own built to
// the protocol's XML (FakeInputStandIn): what KWin itself does with them is tested beside a real KWin
// (KwinEventServiceTest).
#include "platform/kwin/KwinEventService.h"

#include "EventLoop.h"
#include "FakeInputStandIn.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessil {
namespace {

    using testing::FakeInputStandIn;
    using Requests = std::vector<std::string>;

    class KwinFakeInputProtocolTest : public ::testing::Test {
    protected:
        // The keys are looked up in xkbcommon's layout when the seat has no keyboard, as here.
        void SetUp() override { ::setenv("XKB_DEFAULT_LAYOUT", "us", 1); }

        // The requests after the first `skip`, once there are `count` of them.
        Requests after(const FakeInputStandIn& standIn, std::size_t skip, std::size_t count)
        {
            waitUntil([&] { return standIn.requests().size() >= skip + count; }, std::chrono::seconds(5));
            const auto all = standIn.requests();
            return all.size() <= skip ? Requests {} : Requests(all.begin() + long(skip), all.end());
        }
    };

    TEST_F(KwinFakeInputProtocolTest, AuthenticatesFirstThenPostsAsTheProtocolSays)
    {
        FakeInputStandIn standIn(4);
        auto service = std::make_unique<KwinEventService>(nullptr);
        EXPECT_EQ(service->whyUnavailable().find("input cannot be posted"), std::string::npos)
            << service->whyUnavailable();
        EXPECT_EQ(after(standIn, 0, 1),
            (Requests { "authenticate \"Tessil\" \"Input from a phone paired with this computer\"" }));

        struct Case {
            const char* name;
            std::function<void(KwinEventService&)> post;
            Requests expected;
        };
        const std::vector<Case> cases {
            { "motion, to the nearest pixel",
                [](auto& s) {
                    s.moveTo({ 100.4, 200.6 });
                },
                { "pointer_motion_absolute 100 201" } },
            { "motion off the output, onto its edge",
                [](auto& s) {
                    s.moveTo({ 5000, -50 });
                },
                { "pointer_motion_absolute 1023 0" } },
            { "a click by its evdev code",
                [](auto& s) {
                    s.pressButton(MouseButton::right, true);
                    s.pressButton(MouseButton::right, false);
                },
                { "button 273 1", "button 273 0" } },
            // Positive notches scroll up and left, the axes grow down and right; 15 is a notch of a mouse wheel.
            { "a notch up and two to the left", [](auto& s) { s.turnWheel(1, 2); }, { "axis 0 -15", "axis 1 -30" } },
            { "no notch, nothing", [](auto& s) { s.turnWheel(0, 0); }, {} },
            // Evdev codes: 42 left Shift, 30 A, 29 left Control, 46 C, 28 Return.
            { "a capital by Shift and its key", [](auto& s) { s.typeScalar(U'A', {}); },
                { "keyboard_key 42 1", "keyboard_key 30 1", "keyboard_key 30 0", "keyboard_key 42 0" } },
            { "Control-C", [](auto& s) { s.typeScalar(U'c', { ModifierKey::control }); },
                { "keyboard_key 29 1", "keyboard_key 46 1", "keyboard_key 46 0", "keyboard_key 29 0" } },
            { "a keysym", [](auto& s) { s.pressKeysym(XKB_KEY_Return, {}); },
                { "keyboard_key 28 1", "keyboard_key 28 0" } },
            { "a key map's code", [](auto& s) { s.pressKey(38, {}); }, { "keyboard_key 30 1", "keyboard_key 30 0" } },
            // No clipboard to paste through: a character off the layout goes nowhere, and nothing else goes.
            { "off the layout, without a clipboard", [](auto& s) { s.typeScalar(U'é', {}); }, {} },
        };
        for (const auto& tested : cases) {
            SCOPED_TRACE(tested.name);
            const auto before = standIn.requests().size();
            tested.post(*service);
            // A motion of its own after each case, so that everything before it has arrived.
            service->moveTo({ 7, 7 });
            auto got = after(standIn, before, tested.expected.size() + 1);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back(), "pointer_motion_absolute 7 7");
            got.pop_back();
            EXPECT_EQ(got, tested.expected);
        }

        // A button held when the service goes is released.
        const auto held = standIn.requests().size();
        service->pressButton(MouseButton::left, true);
        ASSERT_EQ(after(standIn, held, 1), (Requests { "button 272 1" }));
        service.reset();
        EXPECT_EQ(after(standIn, held + 1, 1), (Requests { "button 272 0" }));
    }

    struct RefusalCase {
        const char* name;
        std::uint32_t version;
        const char* why;
    };

    class KwinFakeInputRefusalTest : public KwinFakeInputProtocolTest,
                                     public ::testing::WithParamInterface<RefusalCase> { };

    TEST_P(KwinFakeInputRefusalTest, PostsNothingAndSaysWhy)
    {
        FakeInputStandIn standIn(GetParam().version);
        KwinEventService service(nullptr);
        EXPECT_EQ(service.whyUnavailable(), std::string("input cannot be posted: ") + GetParam().why);
        auto connection = WaylandConnection::open();
        ASSERT_TRUE(connection) << connection.error();
        EXPECT_EQ(whyKwinRefusesFakeInput(**connection), GetParam().why);
        service.moveTo({ 10, 10 });
        service.typeScalar(U'a', {});
        (*connection)->roundtrip();
        EXPECT_EQ(standIn.requests(), Requests {});
    }

    INSTANTIATE_TEST_SUITE_P(KWin, KwinFakeInputRefusalTest,
        ::testing::Values(RefusalCase { "NotOffered", 0,
                              "KWin does not grant org_kde_kwin_fake_input to this program (its installed desktop "
                              "file must name the program's full path in Exec and list the protocol in "
                              "X-KDE-Wayland-Interfaces)" },
            RefusalCase { "WithoutKeys", 3,
                "KWin's org_kde_kwin_fake_input is version 3, which has no keys (they came with version 4)" }),
        [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace tessil
