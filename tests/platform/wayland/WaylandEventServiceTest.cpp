// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandEventService.h"
#include "platform/wayland/WaylandKeyMapSource.h"
#include "platform/wayland/WaylandTrustProvider.h"

#include "WevRecorder.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>

#include <memory>

// Each test runs beside a headless sway of its own (scripts/with-sway.sh), with wev as the application that
// receives what the service posts.

namespace tessil {
namespace {

    using testing::WevEvent;
    using testing::WevRecorder;

    std::u32string utf32(const std::string& text)
    {
        return QString::fromStdString(text).toStdU32String();
    }

    class WaylandEventServiceTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            service = std::make_unique<WaylandEventService>();
            ASSERT_EQ(service->whyUnavailable(), "");
            // Until the seat has both devices, wev has nothing to receive them with.
            ASSERT_TRUE(wev.waitUntilReady([&] {
                service->moveTo({ 640, 360 });
            })) << "wev never got the pointer and the keyboard";
            mark = wev.events().size();
        }

        // Posts a motion to a place of its own and waits for it, so that whatever was posted before has arrived;
        // a thousand keys with a keymap each may take the compositor and wev a while on a busy machine.
        void settle(std::chrono::milliseconds within = std::chrono::seconds(10))
        {
            static int step = 0;
            const Point at { 11.0 + (step++ % 50), 13 };
            service->moveTo(at);
            ASSERT_TRUE(wev.waitUntil(
                [&](const std::vector<WevEvent>& events) {
                    return std::any_of(events.begin() + long(mark), events.end(), [&](const WevEvent& event) {
                        return event.interface == "wl_pointer" && event.name == "motion"
                            && event.field("x, y") == std::to_string(at.x).substr(0, 5) + "0000";
                    });
                },
                within));
        }

        // What the keys pressed since the mark typed, as wev decoded them with the keymap it was sent.
        std::string typed()
        {
            std::string text;
            for (const auto& event : wev.of("wl_keyboard", mark)) {
                if (event.name != "key" || event.field("state").rfind("1", 0) != 0)
                    continue;
                const auto at = event.text.find("utf8: '");
                if (at != std::string::npos)
                    text += event.text.substr(at + 7, event.text.rfind('\'') - at - 7);
            }
            return text;
        }

        std::unique_ptr<WaylandEventService> service;
        WevRecorder wev;
        std::size_t mark = 0;
    };

    TEST_F(WaylandEventServiceTest, TheDisplayIsTheOutputAndThePointerIsWhereItWasLastSent)
    {
        EXPECT_EQ(service->activeDisplays(), (std::vector<Rect> { { 0, 0, 1280, 720 } }));
        service->moveTo({ 100.4, 199.6 });
        EXPECT_EQ(service->cursorLocation(), (Point { 100, 200 }));
    }

    TEST_F(WaylandEventServiceTest, MotionArrivesExactlyAndIsClampedToTheOutput)
    {
        const std::vector<std::pair<Point, std::string>> cases {
            { { 100, 100 }, "100.000000, 100.000000" },
            { { 300.4, 249.6 }, "300.000000, 250.000000" },
            { { 5000, -50 }, "1279.000000, 0.000000" },
            { { -20, 900 }, "0.000000, 719.000000" },
        };
        for (const auto& [at, expected] : cases) {
            service->moveTo(at);
            EXPECT_TRUE(wev.waitUntil([&](const std::vector<WevEvent>& events) {
                return std::any_of(events.begin() + long(mark), events.end(), [&](const WevEvent& event) {
                    return event.interface == "wl_pointer" && event.name == "motion"
                        && event.text.find("x, y: " + expected) != std::string::npos;
                });
            })) << expected;
        }
    }

    TEST_F(WaylandEventServiceTest, ButtonsArePressedAndReleasedWhereThePointerIsSent)
    {
        service->moveTo({ 200, 200 });
        for (auto button : { MouseButton::left, MouseButton::right, MouseButton::middle }) {
            service->pressButton(button, true);
            service->pressButton(button, false);
        }
        settle();
        std::vector<std::string> buttons;
        for (const auto& event : wev.of("wl_pointer", mark)) {
            if (event.name == "button")
                buttons.push_back(event.field("button") + " " + event.field("state"));
        }
        EXPECT_EQ(buttons,
            (std::vector<std::string> { "272 (left) 1 (pressed)", "272 (left) 0 (released)", "273 (right) 1 (pressed)",
                "273 (right) 0 (released)", "274 (middle) 1 (pressed)", "274 (middle) 0 (released)" }));
    }

    TEST_F(WaylandEventServiceTest, TheWheelSendsOneStepPerNotch)
    {
        // Up one notch twice, then two to the right; no notch, no event.
        service->turnWheel(1, 0);
        service->turnWheel(1, 0);
        service->turnWheel(0, -2);
        service->turnWheel(0, 0);
        settle();
        std::vector<std::string> steps;
        std::vector<std::string> values;
        for (const auto& event : wev.of("wl_pointer", mark)) {
            // wev prints axis_discrete under the name of axis_stop.
            if (event.text.find("discrete: ") != std::string::npos)
                steps.push_back(event.field("axis") + " " + event.field("discrete"));
            else if (event.name == "axis")
                values.push_back(event.field("value"));
        }
        EXPECT_EQ(steps, (std::vector<std::string> { "0 (vertical) -1", "0 (vertical) -1", "1 (horizontal) 2" }));
        EXPECT_EQ(values, (std::vector<std::string> { "-15.000000", "-15.000000", "30.000000" }));
    }

    TEST_F(WaylandEventServiceTest, TextArrivesExactlyWhateverTheLayoutLacks)
    {
        // ASCII on the layout, the rest on spare keys; the Greek alphabet is more distinct characters than there
        // are spare keys, so keys are rebound while the text is typed.
        const std::string text = "Hello, World! é€ßΩж😀 αβγδεζηθικλμνξοπρστυφχψω ωψχ ~|\"";
        for (char32_t scalar : utf32(text))
            service->typeScalar(scalar, {});
        settle();
        EXPECT_EQ(typed(), text);
    }

    TEST_F(WaylandEventServiceTest, AThousandCharactersHalfOffTheLayoutArriveExactly)
    {
        // The longest text a phone sends, typed as fast as the compositor takes it: a keymap goes with each new
        // binding, and a socket that fills must hold the rest back rather than end the connection.
        const std::u32string off = U"éèàùçñöüßΩΣΔжшщыэюя€£¥✓★→←😀ĀāĒēĪīŌōŪū";
        std::u32string text;
        for (int i = 0; i < 500; ++i) {
            text += char32_t('a' + i % 26);
            text += off[std::size_t(i) % off.size()];
        }
        for (char32_t scalar : text)
            service->typeScalar(scalar, {});
        settle(std::chrono::seconds(60));
        EXPECT_EQ(service->whyUnavailable(), "");
        EXPECT_EQ(utf32(typed()), text);
    }

    struct ShortcutCase {
        const char* name;
        ModifierSet modifiers;
        std::vector<std::string> held;
    };

    class WaylandShortcutTest : public WaylandEventServiceTest, public ::testing::WithParamInterface<ShortcutCase> { };

    TEST_P(WaylandShortcutTest, HoldTheirModifiersAroundTheKey)
    {
        const auto& tested = GetParam();
        service->typeScalar(U'c', tested.modifiers);
        settle();
        std::string depressed;
        std::string heldAtKey;
        for (const auto& event : wev.of("wl_keyboard", mark)) {
            if (event.name == "modifiers")
                depressed = event.field("depressed");
            else if (event.name == "key"
                && (event.text.find("sym: c ") != std::string::npos || event.text.find("sym: C ") != std::string::npos)
                && event.field("state").rfind("1", 0) == 0)
                heldAtKey = depressed;
        }
        for (const auto& name : tested.held)
            EXPECT_NE(heldAtKey.find(name), std::string::npos) << heldAtKey;
        // Released afterwards.
        EXPECT_EQ(depressed, "00000000");
    }

    INSTANTIATE_TEST_SUITE_P(Modifiers, WaylandShortcutTest,
        ::testing::Values(ShortcutCase { "control", { ModifierKey::control }, { "Control" } },
            ShortcutCase { "super", { ModifierKey::super }, { "Mod4" } },
            ShortcutCase { "controlAltShift", { ModifierKey::control, ModifierKey::alt, ModifierKey::shift },
                { "Shift", "Control", "Mod1" } }),
        [](const ::testing::TestParamInfo<ShortcutCase>& tested) { return std::string(tested.param.name); });

    TEST_F(WaylandEventServiceTest, KeysymsArePressedOnTheirKeyOrOnASpareOne)
    {
        const xkb_keysym_t keysyms[] = { XKB_KEY_Return, XKB_KEY_Left, XKB_KEY_XF86AudioPlay,
            XKB_KEY_XF86AudioRaiseVolume, XKB_KEY_XF86AudioMute, XKB_KEY_F35 };
        for (auto keysym : keysyms)
            service->pressKeysym(keysym, {});
        settle();
        std::vector<std::string> received;
        for (const auto& event : wev.of("wl_keyboard", mark)) {
            if (event.name == "key" && event.field("state").rfind("1", 0) == 0) {
                const auto at = event.text.find("sym: ");
                received.push_back(event.text.substr(at + 5, event.text.find(' ', at + 5) - at - 5));
            }
        }
        EXPECT_EQ(received,
            (std::vector<std::string> {
                "Return", "Left", "XF86AudioPlay", "XF86AudioRaiseVolume", "XF86AudioMute", "F35" }));
    }

    TEST_F(WaylandEventServiceTest, TheKeyMapIsTheUserLayoutWithoutTheSpareKeys)
    {
        service->typeScalar(U'é', {});
        settle();
        WaylandKeyMapSource source;
        EXPECT_EQ(source.whyUnavailable(), "");
        const auto map = source.current();
        // The us layout: a is key 38, A the same with Shift; é is on no key of it.
        EXPECT_EQ(map.at("a"), (KeyMapEntry { 38, false }));
        EXPECT_EQ(map.at("A"), (KeyMapEntry { 38, true }));
        EXPECT_EQ(map.count("é"), 0u);
    }

    TEST_F(WaylandEventServiceTest, SwayOffersBothVirtualDevicesSoInputIsTrusted)
    {
        WaylandTrustProvider trust;
        EXPECT_TRUE(trust.trusted());
        EXPECT_EQ(trust.whyUntrusted(), "");
    }

} // namespace
} // namespace tessil
