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
    using Move = FakeEventService::Move;
    using Button = FakeEventService::Button;
    using Wheel = FakeEventService::Wheel;
    using Key = FakeEventService::Key;
    using Keysym = FakeEventService::Keysym;
    using Scalar = FakeEventService::Scalar;

    // A line feed in typed text is expected as this keysym, the same number that the key table
    // further down expects for SpecialKey::returnKey.
    constexpr std::uint32_t returnKeysym = 0xff0d;

    // Drives an injector against recording fakes and a clock that stands still until a test
    // advances it, so timing limits can be hit exactly. A test arranges the fakes, calls the
    // injector directly or through handle() with a message, and compares what take() returns,
    // which also empties the record for the next step. The constructor body runs after the
    // injector is built, so the cursor and the double-click interval set there take effect because
    // the injector asks for them later, when it has something to post. The parameterized suites
    // below derive from this fixture and get a fresh injector for each case.
    struct InjectorTest : testing::Test {
        InjectorTest()
        {
            events.setCursor(Point { 100, 100 });
            events.setDoubleClickInterval(0.5);
        }

        // Where the pointer is now; the events so far are forgotten.
        Point pointerNow()
        {
            // Emptying the record does not lose the position, which the fake keeps apart from its
            // list of events.
            events.take();
            // No test expects (-1, -1), so a pointer that is not known fails the comparison
            // instead of passing by chance.
            return events.pointer().value_or(Point { -1, -1 });
        }
        // Makes one full click, throws away its events and gives the count the injector assigned
        // to it, so that a series of calls reads as a series of counts.
        std::int64_t clickCountOf(MouseButton button)
        {
            injector.click(button);
            events.take();
            return injector.clickCount();
        }

        FakeEventService events;
        FakeDesktopActions actions;
        // In seconds, like the double-click interval. The injector reads it through the lambda
        // below, so a change applies from its next call on.
        double now = 1000;
        // Declared last because it is built from the three members above. It is therefore also
        // destroyed first, while they still exist.
        InputInjector injector { events, actions, [this] { return now; } };
    };

    // Motion

    TEST_F(InjectorTest, FirstMoveStartsFromTheCursorAndKeepsFractions)
    {
        // From (100, 100) this gives (100.5, 99.75), and the second call continues from there to
        // (101, 99.5). Rounding after the first call would give a different second position.
        // Quarters and halves are exact in binary, so comparing with == is sound.
        injector.move(0.5, -0.25);
        injector.move(0.5, -0.25);
        EXPECT_EQ(events.take(), (std::vector<Event> { Move { { 100.5, 99.75 } }, Move { { 101, 99.5 } } }));
    }

    // With no cursor to ask, the base is the middle of the first listed display: (960, 540) plus
    // (10, 5) is (970, 545). Later calls add to the injector's own position, and the click is
    // posted there without another Move.
    TEST_F(InjectorTest, WhereTheDesktopDoesNotTellThePointerStartsMidDisplayAndFollowsItsOwnPosition)
    {
        events.setCursor(std::nullopt);
        events.setDisplays({ { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } });
        injector.move(10, 5);
        injector.move(-2.5, 0);
        injector.click(MouseButton::left);
        EXPECT_EQ(events.take(),
            (std::vector<Event> { Move { { 970, 545 } }, Move { { 967.5, 545 } },
                Button { MouseButton::left, true, { 967.5, 545 } },
                Button { MouseButton::left, false, { 967.5, 545 } } }));
    }

    struct StrayCase {
        const char* name;
        Point strayBy; // how far the cursor is moved by other means after the first move
        // True where the next move must start from the strayed cursor, false where it must start
        // from the injector's own (110, 100).
        bool followsCursor;
    };

    struct Stray : InjectorTest, testing::WithParamInterface<StrayCase> { };

    // The first move leaves the injector at (110, 100). A cursor found more than three points from
    // there was moved by someone else and becomes the new base. A smaller difference is ignored:
    // with "ExactlyThree" the cursor is at (113, 100), yet the next move ends at (111, 101). With
    // "Four" it is at (110, 96) and the move ends at (111, 97).
    TEST_P(Stray, MoreThanThreePointsAwayTheCursorBecomesTheBase)
    {
        injector.move(10, 0);
        const Point moved { 110 + GetParam().strayBy.x, 100 + GetParam().strayBy.y };
        events.setCursor(moved);
        // Five milliseconds is past the limit on how often the cursor is asked for. Without this
        // step the stray would go unnoticed in every case.
        now += 0.005;
        injector.move(1, 1);
        const Point base = GetParam().followsCursor ? moved : Point { 110, 100 };
        EXPECT_EQ(pointerNow(), (Point { base.x + 1, base.y + 1 }));
    }

    // The distance is a straight line, not a limit per axis: (2.2, 2.2) is about 3.11 points away
    // and counts as moved, though neither part reaches three.
    INSTANTIATE_TEST_SUITE_P(Pointer, Stray,
        testing::Values(StrayCase { "Unmoved", { 0, 0 }, false }, StrayCase { "ExactlyThree", { 3, 0 }, false },
            StrayCase { "Four", { 0, -4 }, true }, StrayCase { "DiagonallyOverThree", { 2.2, 2.2 }, true },
            StrayCase { "HalfAPixelOfRounding", { 0.5, -0.5 }, false }),
        [](const auto& tested) { return std::string(tested.param.name); });

    // The wait runs from the last time the desktop was asked, not from the last move. The third
    // move comes 5 ms after the first but only 1.1 ms after the second, and it must still pick up
    // the cursor at (500, 500).
    TEST_F(InjectorTest, TheDesktopIsAskedWhereThePointerIsAtMostEveryFourMilliseconds)
    {
        injector.move(10, 0);
        events.setCursor(Point { 500, 500 });
        now += 0.0039;
        injector.move(1, 0);
        EXPECT_EQ(pointerNow(), (Point { 111, 100 })) << "not asked: the injector's own position";
        // Put back because the move just made took the pointer to (111, 100). The next reading has
        // to find it far from the injector's own position.
        events.setCursor(Point { 500, 500 });
        now += 0.0011;
        injector.move(1, 0);
        EXPECT_EQ(pointerNow(), (Point { 501, 500 })) << "asked again: moved by someone else";
    }

    // One move of delta from start, with the position expected after it has been fitted to the
    // displays.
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
        // Displays and cursor have to be in place before the first move, since the injector reads
        // both then and keeps the display list for a second.
        events.setDisplays(GetParam().displays);
        events.setCursor(GetParam().start);
        injector.move(GetParam().delta.x, GetParam().delta.y);
        EXPECT_EQ(pointerNow(), GetParam().expected);
    }

    // Given as x, y, width, height. The far edges lie outside, so the last position on this
    // display is (1439, 899).
    const Rect laptop { 0, 0, 1440, 900 };
    // Taller and to the right of the laptop: below the laptop's bottom edge, left of this one, is a gap.
    const Rect tallMonitor { 1440, 0, 1920, 1200 };
    // Two displays with a gap from 100 to 200 between them, for a target equally far from both.
    const Rect left100 { 0, 0, 100, 100 };
    const Rect right100 { 200, 0, 100, 100 };

    // A target outside every display goes to the closest point on any of them. (1400, 1000) is 101
    // below the laptop's last row but 40 left of the tall display, so it lands at (1440, 1000).
    // (1000, 950) is 51 below the laptop and 440 from the tall display, so it lands at (1000,
    // 899). In the ties x is 149.5, which is 50.5 from both 99 and 200, and the order of the list
    // decides. With no displays the target is left as it is.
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

    // The age of the list must exceed one second before it is read again. At exactly 1.0 s the old
    // list still stops the pointer at 1439. At 1.01 s the new list is read and the same move
    // reaches 1539, on the second display.
    TEST_F(InjectorTest, DisplaysAreReadAtMostOncePerSecond)
    {
        events.setDisplays({ laptop });
        injector.move(2000, 0);
        EXPECT_EQ(pointerNow().x, 1439);
        // A second display appears: the cached list still applies up to a second later.
        events.setDisplays({ laptop, tallMonitor });
        now += 1.0;
        injector.move(100, 0);
        EXPECT_EQ(pointerNow().x, 1439);
        // Counting the readings proves that the cache was used. The position alone would not tell
        // a cached list from one read again.
        EXPECT_EQ(events.displayReadings(), 1);
        now += 0.01;
        injector.move(100, 0);
        EXPECT_EQ(pointerNow().x, 1539);
        EXPECT_EQ(events.displayReadings(), 2);
    }

    // Clicks

    TEST_F(InjectorTest, RapidClicksOnOneSpotCountOneTwoThreeThenAgain)
    {
        // The clicks are 0.2 s apart, inside the 0.5 s interval, and the pointer stays put, so
        // nothing but the limit of three sends the count back to one.
        std::vector<std::int64_t> counts;
        for (int click = 0; click < 5; ++click) {
            now += 0.2;
            counts.push_back(clickCountOf(MouseButton::left));
        }
        EXPECT_EQ(counts, (std::vector<std::int64_t> { 1, 2, 3, 1, 2 }));
    }

    struct SecondClickCase {
        const char* name;
        // Seconds from the first click to the second.
        double after;
        Point moveBy;
        // Count expected for the second click: 2 if it continues the first, 1 if it starts a new
        // series.
        std::int64_t count;
    };

    struct SecondClick : InjectorTest, testing::WithParamInterface<SecondClickCase> { };

    // Both limits are exclusive. A click 0.49 s later or 5.9 points away continues the series,
    // while one exactly 0.5 s later or exactly 6 points away starts again at one. Each case breaks
    // at most one of the limits, so a failure points to the limit at fault.
    TEST_P(SecondClick, CountsOnlyWithinTheIntervalAndSixPoints)
    {
        injector.click(MouseButton::left);
        now += GetParam().after;
        injector.move(GetParam().moveBy.x, GetParam().moveBy.y);
        EXPECT_EQ(clickCountOf(MouseButton::left), GetParam().count);
    }

    INSTANTIATE_TEST_SUITE_P(Pointer, SecondClick,
        testing::Values(SecondClickCase { "Quick", 0.49, { 0, 0 }, 2 },
            SecondClickCase { "AtTheInterval", 0.5, { 0, 0 }, 1 },
            SecondClickCase { "NearlySixAway", 0.1, { 0, 5.9 }, 2 }, SecondClickCase { "SixAway", 0.1, { 6, 0 }, 1 }),
        [](const auto& tested) { return std::string(tested.param.name); });

    // The event service presses a button without being given a position, so the press lands
    // wherever the pointer is. With the cursor moved away to (500, 500), the injector therefore
    // posts a second Move to its own (110, 100) before the press. The count of 2 in the message
    // has no effect: this is the first click, so clickCount() is 1.
    TEST_F(InjectorTest, ClickLandsWherePlacedAndIgnoresThePhonesCount)
    {
        injector.move(10, 0);
        events.setCursor(Point { 500, 500 });
        injector.handle(msg::Click { .button = MouseButton::right, .count = 2 });
        EXPECT_EQ(events.take(),
            (std::vector<Event> { Move { { 110, 100 } }, Move { { 110, 100 } },
                Button { MouseButton::right, true, { 110, 100 } },
                Button { MouseButton::right, false, { 110, 100 } } }));
        EXPECT_EQ(injector.clickCount(), 1);
    }

    // Held buttons

    struct DragCase {
        const char* name;
        // Pressed in this order before the motion.
        std::vector<MouseButton> held;
    };

    struct Drag : InjectorTest, testing::WithParamInterface<DragCase> { };

    // Motion is posted as one plain Move whichever buttons are down, and no button event
    // accompanies it.
    TEST_P(Drag, MotionWhileHeldMovesTheButtonsAlongWithoutPressingThemAgain)
    {
        for (auto button : GetParam().held)
            injector.buttonDown(button);
        // Drops the presses, so that what remains is what the motion itself posted.
        events.take();
        injector.move(5, 5);
        EXPECT_EQ(events.take(), (std::vector<Event> { Move { { 105, 105 } } }));
    }

    INSTANTIATE_TEST_SUITE_P(Pointer, Drag,
        testing::Values(DragCase { "Left", { MouseButton::left } }, DragCase { "Right", { MouseButton::right } },
            DragCase { "MiddleAlone", { MouseButton::middle } },
            DragCase { "LeftOverRight", { MouseButton::right, MouseButton::left } },
            DragCase { "RightWithMiddle", { MouseButton::middle, MouseButton::right } }),
        [](const auto& tested) { return std::string(tested.param.name); });

    // The press comes 0.1 s after a click on the same spot and counts as 2. The release keeps that
    // 2 although the pointer has moved to 103 in the meantime, because the count is settled on
    // pressing. The last Move shows that motion goes on normally after the release.
    TEST_F(InjectorTest, ReleaseRepeatsTheCountOfThePressAndEndsTheDrag)
    {
        injector.click(MouseButton::left);
        now += 0.1;
        injector.handle(msg::ButtonDown { .value = MouseButton::left });
        injector.handle(msg::Move { .dx = 3, .dy = 0 });
        EXPECT_EQ(injector.clickCount(), 2);
        injector.handle(msg::ButtonUp { .value = MouseButton::left });
        EXPECT_EQ(injector.clickCount(), 2);
        injector.handle(msg::Move { .dx = 3, .dy = 0 });
        auto posted = events.take();
        // Removes the press and release of the opening click, so the comparison starts with the
        // drag.
        posted.erase(posted.begin(), posted.begin() + 2);
        EXPECT_EQ(posted,
            (std::vector<Event> { Button { MouseButton::left, true, { 100, 100 } }, Move { { 103, 100 } },
                Button { MouseButton::left, false, { 103, 100 } }, Move { { 106, 100 } } }));
    }

    TEST_F(InjectorTest, MiddleButtonIsPressedAndCounted)
    {
        injector.buttonDown(MouseButton::middle);
        injector.buttonUp(MouseButton::middle);
        EXPECT_EQ(events.take(),
            (std::vector<Event> { Button { MouseButton::middle, true, { 100, 100 } },
                Button { MouseButton::middle, false, { 100, 100 } } }));
        EXPECT_EQ(injector.clickCount(), 1);
    }

    // Buttons are let go in the order they were pressed here, left before middle, at the current
    // position. The Move between the two calls marks the boundary in the record: a button released
    // twice would show up after it.
    TEST_F(InjectorTest, ReleaseAllLetsGoOfEveryHeldButtonOnce)
    {
        injector.buttonDown(MouseButton::left);
        injector.buttonDown(MouseButton::middle);
        events.take();
        injector.releaseAll();
        injector.move(1, 0);
        injector.releaseAll();
        EXPECT_EQ(events.take(),
            (std::vector<Event> { Button { MouseButton::left, false, { 100, 100 } },
                Button { MouseButton::middle, false, { 100, 100 } }, Move { { 101, 100 } } }));
    }

    // Scrolling

    struct ScrollCase {
        const char* name;
        // Each point is one call to scroll(), with x horizontal and y vertical.
        std::vector<Point> calls;
        // Wheel has the axes the other way round, vertical first, as turnWheel() takes them. A
        // call of (2.7, -3.2) is thus expected as Wheel { -3, 2 }.
        std::vector<Event> expected;
    };

    struct Scrolling : InjectorTest, testing::WithParamInterface<ScrollCase> { };

    // All calls of a case go to one injector and the record is read once at the end, so a call
    // that posts nothing leaves no trace except in what later calls add up to.
    TEST_P(Scrolling, WholePixelsArePostedAndFractionsCarried)
    {
        // A notch to the pixel: the fractions alone.
        injector.setPreferences(1, CommandKey::control);
        for (auto call : GetParam().calls)
            injector.scroll(call.x, call.y);
        EXPECT_EQ(events.take(), GetParam().expected);
    }

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();

    // Amounts are cut towards zero and the rest carries over. 0.4 three times is 1.2, which posts
    // 1 and keeps 0.2, and a further 0.81 makes 1.01 and posts again. An amount that is not finite
    // or does not fit 32 bits is dropped and clears the remainder of both axes: after 0.6
    // vertical, a horizontal NaN and another 0.6, nothing is posted, where a kept remainder would
    // have reached 1.2. Scrolling works normally again afterwards, as the last case shows.
    INSTANTIATE_TEST_SUITE_P(Pointer, Scrolling,
        testing::Values(ScrollCase { "FractionsAddUp", { { 0, 0.4 }, { 0, 0.4 }, { 0, 0.4 } }, { Wheel { 1, 0 } } },
            ScrollCase { "NegativeFractionsAddUp", { { 0, -0.6 }, { 0, -0.6 } }, { Wheel { -1, 0 } } },
            ScrollCase { "RemainderIsKeptAfterPosting", { { 0, 0.4 }, { 0, 0.4 }, { 0, 0.4 }, { 0, 0.81 } },
                { Wheel { 1, 0 }, Wheel { 1, 0 } } },
            ScrollCase {
                "BothAxesKeepTheirSigns", { { 2.7, -3.2 }, { 0.31, -0.81 } }, { Wheel { -3, 2 }, Wheel { -1, 1 } } },
            ScrollCase {
                "LargestWholeAmounts", { { -2147483648.0, 2147483647.0 } }, { Wheel { 2147483647, -2147483647 - 1 } } },
            ScrollCase { "NotANumberIsDroppedWithTheRemainder", { { 0, 0.6 }, { nan, 0 }, { 0, 0.6 } }, {} },
            ScrollCase { "InfinityIsDroppedWithTheRemainder", { { 0, 0.6 }, { 0, -infinity }, { 0, 0.6 } }, {} },
            ScrollCase { "BeyondThirtyTwoBitsIsDroppedWithTheRemainder", { { 0, 0.6 }, { 1e12, 0 }, { 0, 0.6 } }, {} },
            ScrollCase { "JustBeyondThirtyTwoBits", { { 0, 2147483648.0 }, { 0, 1 } }, { Wheel { 1, 0 } } }),
        [](const auto& tested) { return std::string(tested.param.name); });

    // The steps share one injector, so each depends on what the earlier ones left over and their
    // order matters. The vertical -1 left by the fourth step survives two purely horizontal steps
    // and is used up in the last one.
    TEST_F(InjectorTest, PixelsMakeWholeNotchesAndThePixelsShortOfOneWaitPerAxis)
    {
        // 15 pixels to a notch until the user says otherwise.
        const struct {
            Point pixels; // horizontal, vertical
            std::vector<Event> expected;
        } steps[] = {
            { { 0, 20 }, { Wheel { 1, 0 } } }, // 5 left over
            { { 0, 10 }, { Wheel { 1, 0 } } }, { { 0, 14 }, {} }, // 14
            { { 0, -45 }, { Wheel { -2, 0 } } }, // -31: -1 left over
            { { 15, 0 }, { Wheel { 0, 1 } } }, { { -29, 0 }, { Wheel { 0, -1 } } }, // -14 left over
            { { -1, 16 }, { Wheel { 1, -1 } } }, // -1 + 16 up, -14 - 1 right
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(testing::Message() << step.pixels.x << ", " << step.pixels.y);
            injector.scroll(step.pixels.x, step.pixels.y);
            EXPECT_EQ(events.take(), step.expected);
        }
    }

    // The 10 pixels waiting at 15 to a notch still count at 4 to a notch: with 2 more they make
    // 12, or three notches. A setting of 0 acts as 1, so -3 gives three notches back. Changing the
    // setting posts nothing by itself.
    TEST_F(InjectorTest, ANotchIsAtLeastOnePixelAndAChangeKeepsThePixelsShortOfOne)
    {
        injector.scroll(0, 10);
        injector.setPreferences(4, CommandKey::control);
        injector.scroll(0, 2);
        injector.setPreferences(0, CommandKey::control);
        injector.scroll(0, -3);
        EXPECT_EQ(events.take(), (std::vector<Event> { Wheel { 3, 0 }, Wheel { -3, 0 } }));
    }

    // Keyboard

    struct ShortcutCase {
        const char* name;
        // Either text, of which the first character is used, or a special key.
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

    // The character is looked up in the key map after lower-casing. If it has a key, that key is
    // pressed with the requested modifiers plus the shift its entry asks for. If not, its scalars
    // are typed with the same modifiers.
    TEST_P(Shortcut, PressesTheKeyOfTheLowerCasedFirstCharacter)
    {
        injector.pressShortcut(GetParam().stroke, GetParam().mods);
        EXPECT_EQ(events.take(), GetParam().expected);
    }

    using M = Modifier;
    using K = ModifierKey;

    INSTANTIATE_TEST_SUITE_P(Keyboard, Shortcut,
        testing::Values(
            ShortcutCase { "SmallZ", KeyStroke::character("z"), { M::command }, { Key { 52, { K::control } } } },
            ShortcutCase { "CapitalZWithShift", KeyStroke::character("Z"), { M::command, M::shift },
                { Key { 52, { K::control, K::shift } } } },
            ShortcutCase { "CapitalAloneAddsNoShift", KeyStroke::character("A"), {}, { Key { 38, {} } } },
            ShortcutCase { "ShiftFromTheKeyMap", KeyStroke::character("?"), { M::command },
                { Key { 61, { K::control, K::shift } } } },
            ShortcutCase { "RepeatedModifiers", KeyStroke::character("a"), { M::option, M::control, M::option },
                { Key { 38, { K::alt, K::control } } } },
            ShortcutCase { "OnlyTheFirstCharacter", KeyStroke::character("zap"), {}, { Key { 52, {} } } },
            ShortcutCase { "CapitalBeyondAscii", KeyStroke::character("\u00dc"), {}, { Key { 34, {} } } },
            ShortcutCase { "DecomposedFindsTheComposedKey", KeyStroke::character("U\u0308x"), { M::command },
                { Key { 34, { K::control } } } },
            ShortcutCase { "WithoutAKeyTypedWithTheModifiers", KeyStroke::character("\u00c9"), { M::control },
                { Scalar { U'\u00e9', { K::control } } } },
            ShortcutCase { "WithoutAKeyEveryScalarOfTheCharacter", KeyStroke::character("e\u0301x"), { M::option },
                { Scalar { U'e', { K::alt } }, Scalar { U'\u0301', { K::alt } } } },
            ShortcutCase { "EmptyPostsNothing", KeyStroke::character(""), { M::command }, {} },
            ShortcutCase { "SpecialKeyWithModifiers", KeyStroke::special(SpecialKey::left), { M::option, M::shift },
                { Keysym { 0xff51, { K::alt, K::shift } } } }),
        [](const auto& tested) { return std::string(tested.param.name); });

    // The choice applies to character keys and special keys alike, and from the next shortcut on,
    // without installing the key map again. Where command and control are the same key, asking for
    // both gives control once; with super chosen they stay two modifiers.
    TEST_F(InjectorTest, CommandIsTheKeyTheUserChose)
    {
        injector.installKeyMap({ { "c", { 54, false } } });
        const struct {
            CommandKey command;
            std::vector<Modifier> mods;
            ModifierSet expected;
        } cases[] = {
            { CommandKey::control, { M::command }, { K::control } },
            { CommandKey::super, { M::command }, { K::super } },
            { CommandKey::super, { M::command, M::control }, { K::super, K::control } },
            { CommandKey::control, { M::command, M::control }, { K::control } },
            { CommandKey::super, { M::option }, { K::alt } },
        };
        for (const auto& tested : cases) {
            // The index comes from the element's address, so the loop variable has to remain a
            // reference into the array.
            SCOPED_TRACE(testing::Message() << "case " << (&tested - cases));
            injector.setPreferences(15, tested.command);
            injector.pressShortcut(KeyStroke::character("c"), tested.mods);
            injector.pressShortcut(KeyStroke::special(SpecialKey::left), tested.mods);
            EXPECT_EQ(events.take(),
                (std::vector<Event> { Key { 54, tested.expected }, Keysym { 0xff51, tested.expected } }));
        }
    }

    // The second map does not mention "b", so its old key 56 must be gone and the letter is typed
    // as a scalar. Merging the maps would press 56 instead.
    TEST_F(InjectorTest, KeyMapIsReplacedWholesale)
    {
        injector.installKeyMap({ { "a", { 38, false } }, { "b", { 56, false } } });
        injector.installKeyMap({ { "a", { 24, false } } });
        injector.pressShortcut(KeyStroke::character("a"), {});
        injector.pressShortcut(KeyStroke::character("b"), {});
        EXPECT_EQ(events.take(), (std::vector<Event> { Key { 24, {} }, Scalar { U'b', {} } }));
    }

    // Only the line feed turns into Return. A carriage return is typed as a scalar, so "\\r\\n"
    // gives two events. The flag at the end is one visible character but two scalars, and each
    // gets its own event.
    TEST_F(InjectorTest, TextIsTypedPerScalarWithLineFeedsAsReturn)
    {
        injector.handle(msg::Text { .value = "ab\ncd\r\n\U0001F1EB\U0001F1F7" });
        EXPECT_EQ(events.take(),
            (std::vector<Event> { Scalar { U'a', {} }, Scalar { U'b', {} }, Keysym { returnKeysym, {} },
                Scalar { U'c', {} }, Scalar { U'd', {} }, Scalar { U'\r', {} }, Keysym { returnKeysym, {} },
                Scalar { U'\U0001F1EB', {} }, Scalar { U'\U0001F1F7', {} } }));
    }

    // The limit counts characters, not scalars. Each character here is an e plus a combining
    // accent, so the first 1000 of the 1500 give 2000 events. The excess is cut off; the text as a
    // whole is not refused.
    TEST_F(InjectorTest, TextMessageTypesTheFirstThousandCharacters)
    {
        std::string text;
        for (int character = 0; character < 1500; ++character)
            text += "e\u0301";
        injector.handle(msg::Text { .value = text });
        EXPECT_EQ(events.take().size(), 2000u);
    }

    // The limit on characters does not help here, since 100001 scalars form a single character. A
    // second limit on scalars has to cut the text even inside a character.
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
            // Stops the test before std::get, which throws if the event is of another kind.
            ASSERT_TRUE(std::holds_alternative<Keysym>(event));
            EXPECT_TRUE(std::get<Keysym>(event).modifiers.empty());
            keysyms.push_back(std::get<Keysym>(event).keysym);
        }
        // In the order of the two loops above, ten special keys and then six media keys. deleteKey
        // and forwardDelete are distinct keysyms, 0xff08 and 0xffff.
        EXPECT_EQ(keysyms,
            (std::vector<std::uint32_t> { 0xff0d, 0xff08, 0xffff, 0xff09, 0xff1b, 0x20, 0xff51, 0xff53, 0xff52, 0xff54,
                0x1008ff14, 0x1008ff17, 0x1008ff16, 0x1008ff13, 0x1008ff11, 0x1008ff12 }));
    }

    // Actions reach the desktop in the order sent and post no input events. A clipboard message
    // posts none either, even with paste set: the injector leaves pasting to its caller.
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
