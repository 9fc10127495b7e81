// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/InputInjector.h"

#include "FakeDesktopActions.h"
#include "FakeEventService.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using Event = FakeEventService::Event;
    using Pointer = FakeEventService::Pointer;
    using Scroll = FakeEventService::Scroll;
    using Key = FakeEventService::Key;
    using Keysym = FakeEventService::Keysym;
    using Scalar = FakeEventService::Scalar;

    constexpr std::uint32_t returnKeysym = 0xff0d;

    struct InjectorTest : testing::Test {
        InjectorTest()
        {
            events.setCursor(Point { 100, 100 });
            events.setDoubleClickInterval(0.5);
        }

        std::vector<Pointer> pointerEvents()
        {
            std::vector<Pointer> pointers;
            for (const auto& event : events.take()) {
                if (const auto* pointer = std::get_if<Pointer>(&event))
                    pointers.push_back(*pointer);
            }
            return pointers;
        }
        Pointer lastPointer()
        {
            auto pointers = pointerEvents();
            return pointers.empty() ? Pointer { PointerEvent::moved, { -1, -1 } } : pointers.back();
        }
        std::vector<std::int64_t> clickCountsOf(MouseButton button)
        {
            injector.click(button);
            std::vector<std::int64_t> counts;
            for (const auto& pointer : pointerEvents())
                counts.push_back(pointer.clickCount);
            return counts;
        }

        FakeEventService events;
        FakeDesktopActions actions;
        double now = 1000;
        InputInjector injector { events, actions, [this] { return now; } };
    };

    // Motion

    TEST_F(InjectorTest, FirstMoveStartsFromTheCursorAndKeepsFractions)
    {
        injector.move(0.5, -0.25);
        injector.move(0.5, -0.25);
        EXPECT_EQ(pointerEvents(),
            (std::vector {
                Pointer { PointerEvent::moved, { 100.5, 99.75 } }, Pointer { PointerEvent::moved, { 101, 99.5 } } }));
    }

    TEST_F(InjectorTest, WhereTheDesktopDoesNotTellThePointerStartsMidDisplayAndFollowsItsOwnPosition)
    {
        events.setCursor(std::nullopt);
        events.setDisplays({ { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } });
        injector.move(10, 5);
        injector.move(-2.5, 0);
        injector.click(MouseButton::left);
        auto pointers = pointerEvents();
        ASSERT_EQ(pointers.size(), 4u);
        EXPECT_EQ(pointers[0].at, (Point { 970, 545 }));
        EXPECT_EQ(pointers[1].at, (Point { 967.5, 545 }));
        EXPECT_EQ(pointers[2].at, (Point { 967.5, 545 }));
    }

    struct StrayCase {
        const char* name;
        Point strayBy; // how far the cursor is moved by other means after the first move
        bool followsCursor;
    };

    struct Stray : InjectorTest, testing::WithParamInterface<StrayCase> { };

    TEST_P(Stray, MoreThanThreePointsAwayTheCursorBecomesTheBase)
    {
        injector.move(10, 0);
        const Point moved { 110 + GetParam().strayBy.x, 100 + GetParam().strayBy.y };
        events.setCursor(moved);
        injector.move(1, 1);
        const Point base = GetParam().followsCursor ? moved : Point { 110, 100 };
        EXPECT_EQ(lastPointer().at, (Point { base.x + 1, base.y + 1 }));
    }

    INSTANTIATE_TEST_SUITE_P(Pointer, Stray,
        testing::Values(StrayCase { "Unmoved", { 0, 0 }, false }, StrayCase { "ExactlyThree", { 3, 0 }, false },
            StrayCase { "Four", { 0, -4 }, true }, StrayCase { "DiagonallyOverThree", { 2.2, 2.2 }, true },
            StrayCase { "HalfAPixelOfRounding", { 0.5, -0.5 }, false }),
        [](const auto& tested) { return std::string(tested.param.name); });

    struct ClampCase {
        const char* name;
        std::vector<Rect> displays;
        Point start;
        Point delta;
        Point expected;
    };

    struct Clamp : InjectorTest, testing::WithParamInterface<ClampCase> { };

    TEST_P(Clamp, TargetIsKeptOnTheNearestDisplay)
    {
        events.setDisplays(GetParam().displays);
        events.setCursor(GetParam().start);
        injector.move(GetParam().delta.x, GetParam().delta.y);
        EXPECT_EQ(lastPointer().at, GetParam().expected);
    }

    const Rect laptop { 0, 0, 1440, 900 };
    // Taller and to the right of the laptop: below the laptop's bottom edge, left of this one, is a gap.
    const Rect tallMonitor { 1440, 0, 1920, 1200 };
    const Rect left100 { 0, 0, 100, 100 };
    const Rect right100 { 200, 0, 100, 100 };

    INSTANTIATE_TEST_SUITE_P(Pointer, Clamp,
        testing::Values(
            ClampCase { "PastTheRightEdgeStopsOneInside", { laptop }, { 1400, 450 }, { 100, 0 }, { 1439, 450 } },
            ClampCase { "PastTheLeftEdgeStopsAtZero", { laptop }, { 10, 450 }, { -30, 0 }, { 0, 450 } },
            ClampCase { "PastACorner", { laptop }, { 1430, 890 }, { 50, 50 }, { 1439, 899 } },
            ClampCase { "InsideIsUntouched", { laptop }, { 700, 450 }, { 10, 10 }, { 710, 460 } },
            ClampCase { "OntoTheSecondDisplay", { laptop, tallMonitor }, { 1430, 450 }, { 100, 500 }, { 1530, 950 } },
            ClampCase { "GapNearTheTallDisplay", { laptop, tallMonitor }, { 1400, 850 }, { 0, 150 }, { 1440, 1000 } },
            ClampCase { "GapNearTheLaptop", { laptop, tallMonitor }, { 1000, 850 }, { 0, 100 }, { 1000, 899 } },
            ClampCase { "TieGoesToTheFirstListed", { left100, right100 }, { 50, 50 }, { 99.5, 0 }, { 99, 50 } },
            ClampCase {
                "TieGoesToTheFirstListedInEitherOrder", { right100, left100 }, { 50, 50 }, { 99.5, 0 }, { 200, 50 } },
            ClampCase { "NoDisplayNoClamping", {}, { 100, 100 }, { 5000, -300 }, { 5100, -200 } }),
        [](const auto& tested) { return std::string(tested.param.name); });

    TEST_F(InjectorTest, DisplaysAreReadAtMostOncePerSecond)
    {
        events.setDisplays({ laptop });
        injector.move(2000, 0);
        EXPECT_EQ(lastPointer().at.x, 1439);
        // A second display appears: the cached list still applies up to a second later.
        events.setDisplays({ laptop, tallMonitor });
        now += 1.0;
        injector.move(100, 0);
        EXPECT_EQ(lastPointer().at.x, 1439);
        EXPECT_EQ(events.displayReadings(), 1);
        now += 0.01;
        injector.move(100, 0);
        EXPECT_EQ(lastPointer().at.x, 1539);
        EXPECT_EQ(events.displayReadings(), 2);
    }

    // Clicks

    TEST_F(InjectorTest, RapidClicksOnOneSpotCountOneTwoThreeThenAgain)
    {
        std::vector<std::int64_t> counts;
        for (int click = 0; click < 5; ++click) {
            now += 0.2;
            counts.push_back(clickCountsOf(MouseButton::left).front());
        }
        EXPECT_EQ(counts, (std::vector<std::int64_t> { 1, 2, 3, 1, 2 }));
    }

    struct SecondClickCase {
        const char* name;
        double after;
        Point moveBy;
        std::int64_t count;
    };

    struct SecondClick : InjectorTest, testing::WithParamInterface<SecondClickCase> { };

    TEST_P(SecondClick, CountsOnlyWithinTheIntervalAndSixPoints)
    {
        injector.click(MouseButton::left);
        pointerEvents();
        now += GetParam().after;
        injector.move(GetParam().moveBy.x, GetParam().moveBy.y);
        EXPECT_EQ(
            clickCountsOf(MouseButton::left), (std::vector<std::int64_t> { 0, GetParam().count, GetParam().count }));
    }

    INSTANTIATE_TEST_SUITE_P(Pointer, SecondClick,
        testing::Values(SecondClickCase { "Quick", 0.49, { 0, 0 }, 2 },
            SecondClickCase { "AtTheInterval", 0.5, { 0, 0 }, 1 },
            SecondClickCase { "NearlySixAway", 0.1, { 0, 5.9 }, 2 }, SecondClickCase { "SixAway", 0.1, { 6, 0 }, 1 }),
        [](const auto& tested) { return std::string(tested.param.name); });

    TEST_F(InjectorTest, ClickLandsWherePlacedAndIgnoresThePhonesCount)
    {
        injector.move(10, 0);
        events.setCursor(Point { 500, 500 });
        injector.handle(msg::Click { .button = MouseButton::right, .count = 2 });
        EXPECT_EQ(pointerEvents(),
            (std::vector { Pointer { PointerEvent::moved, { 110, 100 } },
                Pointer { PointerEvent::rightDown, { 110, 100 }, 1, 1 },
                Pointer { PointerEvent::rightUp, { 110, 100 }, 1, 1 } }));
    }

    // Held buttons

    struct DragCase {
        const char* name;
        std::vector<MouseButton> held;
        PointerEvent motion;
        int button;
    };

    struct Drag : InjectorTest, testing::WithParamInterface<DragCase> { };

    TEST_P(Drag, MotionWhileHeldIsTheDragOfTheButton)
    {
        for (auto button : GetParam().held)
            injector.buttonDown(button);
        injector.move(5, 5);
        const Pointer motion = lastPointer();
        EXPECT_EQ(motion.type, GetParam().motion);
        EXPECT_EQ(motion.button, GetParam().button);
    }

    INSTANTIATE_TEST_SUITE_P(Pointer, Drag,
        testing::Values(DragCase { "Left", { MouseButton::left }, PointerEvent::leftDragged, 0 },
            DragCase { "Right", { MouseButton::right }, PointerEvent::rightDragged, 1 },
            DragCase { "MiddleAloneIsMotion", { MouseButton::middle }, PointerEvent::moved, 0 },
            DragCase { "LeftOverRight", { MouseButton::right, MouseButton::left }, PointerEvent::leftDragged, 0 },
            DragCase { "RightWithMiddle", { MouseButton::middle, MouseButton::right }, PointerEvent::rightDragged, 1 }),
        [](const auto& tested) { return std::string(tested.param.name); });

    TEST_F(InjectorTest, ReleaseRepeatsTheCountOfThePressAndEndsTheDrag)
    {
        injector.click(MouseButton::left);
        now += 0.1;
        injector.handle(msg::ButtonDown { .value = MouseButton::left });
        injector.handle(msg::Move { .dx = 3, .dy = 0 });
        injector.handle(msg::ButtonUp { .value = MouseButton::left });
        injector.handle(msg::Move { .dx = 3, .dy = 0 });
        auto pointers = pointerEvents();
        pointers.erase(pointers.begin(), pointers.begin() + 2);
        EXPECT_EQ(pointers,
            (std::vector { Pointer { PointerEvent::leftDown, { 100, 100 }, 0, 2 },
                Pointer { PointerEvent::leftDragged, { 103, 100 }, 0, 0 },
                Pointer { PointerEvent::leftUp, { 103, 100 }, 0, 2 }, Pointer { PointerEvent::moved, { 106, 100 } } }));
    }

    TEST_F(InjectorTest, MiddleButtonIsTheOtherButton)
    {
        injector.buttonDown(MouseButton::middle);
        injector.buttonUp(MouseButton::middle);
        EXPECT_EQ(pointerEvents(),
            (std::vector { Pointer { PointerEvent::otherDown, { 100, 100 }, 2, 1 },
                Pointer { PointerEvent::otherUp, { 100, 100 }, 2, 1 } }));
    }

    TEST_F(InjectorTest, ReleaseAllLetsGoOfEveryHeldButtonOnce)
    {
        injector.buttonDown(MouseButton::left);
        injector.buttonDown(MouseButton::middle);
        pointerEvents();
        injector.releaseAll();
        injector.move(1, 0);
        injector.releaseAll();
        EXPECT_EQ(pointerEvents(),
            (std::vector { Pointer { PointerEvent::leftUp, { 100, 100 }, 0, 2 },
                Pointer { PointerEvent::otherUp, { 100, 100 }, 2, 2 },
                Pointer { PointerEvent::moved, { 101, 100 } } }));
    }

    // Scrolling

    struct ScrollCase {
        const char* name;
        std::vector<Point> calls;
        std::vector<Event> expected;
    };

    struct Scrolling : InjectorTest, testing::WithParamInterface<ScrollCase> { };

    TEST_P(Scrolling, WholePixelsArePostedAndFractionsCarried)
    {
        for (auto call : GetParam().calls)
            injector.scroll(call.x, call.y);
        EXPECT_EQ(events.take(), GetParam().expected);
    }

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();

    INSTANTIATE_TEST_SUITE_P(Pointer, Scrolling,
        testing::Values(ScrollCase { "FractionsAddUp", { { 0, 0.4 }, { 0, 0.4 }, { 0, 0.4 } }, { Scroll { 1, 0 } } },
            ScrollCase { "NegativeFractionsAddUp", { { 0, -0.6 }, { 0, -0.6 } }, { Scroll { -1, 0 } } },
            ScrollCase { "RemainderIsKeptAfterPosting", { { 0, 0.4 }, { 0, 0.4 }, { 0, 0.4 }, { 0, 0.81 } },
                { Scroll { 1, 0 }, Scroll { 1, 0 } } },
            ScrollCase {
                "BothAxesKeepTheirSigns", { { 2.7, -3.2 }, { 0.31, -0.81 } }, { Scroll { -3, 2 }, Scroll { -1, 1 } } },
            ScrollCase { "LargestWholeAmounts", { { -2147483648.0, 2147483647.0 } },
                { Scroll { 2147483647, -2147483647 - 1 } } },
            ScrollCase { "NotANumberIsDroppedWithTheRemainder", { { 0, 0.6 }, { nan, 0 }, { 0, 0.6 } }, {} },
            ScrollCase { "InfinityIsDroppedWithTheRemainder", { { 0, 0.6 }, { 0, -infinity }, { 0, 0.6 } }, {} },
            ScrollCase { "BeyondThirtyTwoBitsIsDroppedWithTheRemainder", { { 0, 0.6 }, { 1e12, 0 }, { 0, 0.6 } }, {} },
            ScrollCase { "JustBeyondThirtyTwoBits", { { 0, 2147483648.0 }, { 0, 1 } }, { Scroll { 1, 0 } } }),
        [](const auto& tested) { return std::string(tested.param.name); });

    // Keyboard

    struct ShortcutCase {
        const char* name;
        KeyStroke stroke;
        std::vector<Modifier> mods;
        std::vector<Event> expected;
    };

    struct Shortcut : InjectorTest, testing::WithParamInterface<ShortcutCase> {
        Shortcut()
        {
            injector.installKeyMap({
                { "a", { 38, false } }, { "z", { 52, false } }, { "?", { 61, true } }, { "\u00fc", { 34, false } }, // ü
            });
        }
    };

    TEST_P(Shortcut, PressesTheKeyOfTheLowerCasedFirstCharacter)
    {
        injector.pressShortcut(GetParam().stroke, GetParam().mods);
        EXPECT_EQ(events.take(), GetParam().expected);
    }

    using M = Modifier;

    INSTANTIATE_TEST_SUITE_P(Keyboard, Shortcut,
        testing::Values(
            ShortcutCase { "SmallZ", KeyStroke::character("z"), { M::command }, { Key { 52, { M::command } } } },
            ShortcutCase { "CapitalZWithShift", KeyStroke::character("Z"), { M::command, M::shift },
                { Key { 52, { M::command, M::shift } } } },
            ShortcutCase { "CapitalAloneAddsNoShift", KeyStroke::character("A"), {}, { Key { 38, {} } } },
            ShortcutCase { "ShiftFromTheKeyMap", KeyStroke::character("?"), { M::command },
                { Key { 61, { M::command, M::shift } } } },
            ShortcutCase { "RepeatedModifiers", KeyStroke::character("a"), { M::option, M::control, M::option },
                { Key { 38, { M::option, M::control } } } },
            ShortcutCase { "OnlyTheFirstCharacter", KeyStroke::character("zap"), {}, { Key { 52, {} } } },
            ShortcutCase { "CapitalBeyondAscii", KeyStroke::character("\u00dc"), {}, { Key { 34, {} } } },
            ShortcutCase { "DecomposedFindsTheComposedKey", KeyStroke::character("U\u0308x"), { M::command },
                { Key { 34, { M::command } } } },
            ShortcutCase { "WithoutAKeyTypedWithTheModifiers", KeyStroke::character("\u00c9"), { M::control },
                { Scalar { U'\u00e9', { M::control } } } },
            ShortcutCase { "WithoutAKeyEveryScalarOfTheCharacter", KeyStroke::character("e\u0301x"), { M::option },
                { Scalar { U'e', { M::option } }, Scalar { U'\u0301', { M::option } } } },
            ShortcutCase { "EmptyPostsNothing", KeyStroke::character(""), { M::command }, {} },
            ShortcutCase { "SpecialKeyWithModifiers", KeyStroke::special(SpecialKey::left), { M::option, M::shift },
                { Keysym { 0xff51, { M::option, M::shift } } } }),
        [](const auto& tested) { return std::string(tested.param.name); });

    TEST_F(InjectorTest, KeyMapIsReplacedWholesale)
    {
        injector.installKeyMap({ { "a", { 38, false } }, { "b", { 56, false } } });
        injector.installKeyMap({ { "a", { 24, false } } });
        injector.pressShortcut(KeyStroke::character("a"), {});
        injector.pressShortcut(KeyStroke::character("b"), {});
        EXPECT_EQ(events.take(), (std::vector<Event> { Key { 24, {} }, Scalar { U'b', {} } }));
    }

    TEST_F(InjectorTest, TextIsTypedPerScalarWithLineFeedsAsReturn)
    {
        injector.handle(msg::Text { .value = "ab\ncd\r\n\U0001F1EB\U0001F1F7" });
        EXPECT_EQ(events.take(),
            (std::vector<Event> { Scalar { U'a', {} }, Scalar { U'b', {} }, Keysym { returnKeysym, {} },
                Scalar { U'c', {} }, Scalar { U'd', {} }, Scalar { U'\r', {} }, Keysym { returnKeysym, {} },
                Scalar { U'\U0001F1EB', {} }, Scalar { U'\U0001F1F7', {} } }));
    }

    TEST_F(InjectorTest, TextMessageTypesTheFirstThousandCharacters)
    {
        std::string text;
        for (int character = 0; character < 1500; ++character)
            text += "e\u0301";
        injector.handle(msg::Text { .value = text });
        EXPECT_EQ(events.take().size(), 2000u);
    }

    TEST_F(InjectorTest, OneTextCausesAtMostFourThousandKeyPresses)
    {
        // One character: an "a" with a hundred thousand combining accents.
        std::string text = "a";
        for (int mark = 0; mark < 100000; ++mark)
            text += "\u0301";
        injector.handle(msg::Text { .value = text });
        EXPECT_EQ(events.take().size(), InputInjector::maxTextScalars);
    }

    TEST_F(InjectorTest, SpecialAndMediaKeysAreTheirKeysyms)
    {
        for (auto key : { SpecialKey::returnKey, SpecialKey::deleteKey, SpecialKey::forwardDelete, SpecialKey::tab,
                 SpecialKey::escape, SpecialKey::space, SpecialKey::left, SpecialKey::right, SpecialKey::up,
                 SpecialKey::down })
            injector.handle(msg::Key { .value = key });
        for (auto key : { MediaKey::playPause, MediaKey::next, MediaKey::previous, MediaKey::volumeUp,
                 MediaKey::volumeDown, MediaKey::mute })
            injector.handle(msg::Media { .value = key });
        std::vector<std::uint32_t> keysyms;
        for (const auto& event : events.take()) {
            ASSERT_TRUE(std::holds_alternative<Keysym>(event));
            EXPECT_TRUE(std::get<Keysym>(event).modifiers.empty());
            keysyms.push_back(std::get<Keysym>(event).keysym);
        }
        EXPECT_EQ(keysyms,
            (std::vector<std::uint32_t> { 0xff0d, 0xff08, 0xffff, 0xff09, 0xff1b, 0x20, 0xff51, 0xff53, 0xff52, 0xff54,
                0x1008ff14, 0x1008ff17, 0x1008ff16, 0x1008ff13, 0x1008ff11, 0x1008ff12 }));
    }

    TEST_F(InjectorTest, ActionsGoToTheDesktopAndOtherMessagesAreIgnored)
    {
        const std::vector<SystemAction> all { SystemAction::overview, SystemAction::applicationWindows,
            SystemAction::workspaceLeft, SystemAction::workspaceRight, SystemAction::lockScreen,
            SystemAction::sleepDisplay };
        for (auto action : all)
            injector.handle(msg::Action { .value = action });
        injector.handle(msg::Ready {});
        injector.handle(msg::ClipboardSet { .text = "x", .paste = true });
        injector.handle(msg::Welcome {});
        EXPECT_EQ(actions.performed(), all);
        EXPECT_TRUE(events.take().empty());
    }

} // namespace
} // namespace tessil
