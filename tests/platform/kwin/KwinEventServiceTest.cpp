// SPDX-License-Identifier: GPL-3.0-or-later
// Beside a headless KWin of its own (scripts/with-kde.sh), with wev as the application that receives what the
// service posts and wl-paste reading the clipboard. KWin grants its fake input to this program through the desktop
// file the build writes; a copy of the program elsewhere is refused.
#include "platform/kwin/KwinEventService.h"
#include "platform/kwin/KwinBackendSet.h"
#include "platform/none/NoneBackendSet.h"
#include "platform/portal/DataControlPasteBoard.h"

#include "EventLoop.h"
#include "WevRecorder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using testing::WevEvent;

    // Posts input through KwinEventService and checks it against the events wev recorded as the
    // receiving client. SetUp() finds where wev's window lies and leaves `mark` at the end of the
    // events so far; a test then posts, usually calls settle() so that everything has arrived, and
    // reads the events from `mark` on. The KwinGrantTest cases do without that fixture: they ask
    // only which route input takes and why, and one of them runs a copy of this program as a child
    // to see the refusal.
    std::unique_ptr<KwinBackendSet> kdeSet(bool consentEveryStart)
    {
        // The pasteboard is handed over as a function that makes it, not as an object, and the
        // shell is a NoneDesktopShell because the grant tests read only whyPortal() and the
        // trust's input route.
        return std::make_unique<KwinBackendSet>(std::make_unique<NoneDesktopShell>("not under test"), nullptr,
            consentEveryStart, [] { return std::unique_ptr<PasteBoard>(std::make_unique<DataControlPasteBoard>()); });
    }

    // Keeps two coordinate systems apart: the service takes points of the desktop, wev prints
    // points of its own window. windowAt is the difference, and inWindow() applies it to whatever
    // a test expects.
    class KwinEventServiceTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // A failed assertion in SetUp() keeps the test's body from running, so the tests can
            // rely on the service, the window's place and the mark.
            ASSERT_TRUE(qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) << "run through scripts/with-kde.sh";
            service = std::make_unique<KwinEventService>(std::make_unique<DataControlPasteBoard>());
            ASSERT_EQ(service->whyUnavailable(), "");
            // KWin places wev's window where it likes (centred, as a rule): the pointer is put in the middle of the
            // output, where the window surely is.
            int poke = 0;
            // The x alternates between 640 and 641, so each retry really moves the pointer instead
            // of naming the place it already has.
            ASSERT_TRUE(wev.waitUntilReady([&] {
                service->moveTo({ 640.0 + (poke++ % 2), 360 });
            })) << "wev never got the pointer and the keyboard";
            // Two motions a known step apart tell the window's place, whatever motions of the waiting arrive late.
            const Point probe { 630, 350 };
            // The step differs on both axes from the one-pixel pokes above and from the jump to
            // the probe (-10 or -11, -10), so no other pair of neighbouring motions passes for it.
            const Point step { 7, 5 };
            service->moveTo(probe);
            service->moveTo({ probe.x + step.x, probe.y + step.y });
            std::optional<Point> seen;
            wev.waitUntil([&](const std::vector<WevEvent>&) {
                std::vector<Point> motions;
                for (const auto& event : wev.of("wl_pointer")) {
                    if (const auto at = motionAt(event))
                        motions.push_back(*at);
                }
                // Looks for two neighbouring motions exactly (7, 5) apart and keeps the first of
                // them, which is the probe as the window saw it.
                for (std::size_t i = 1; i < motions.size() && !seen; ++i) {
                    if (motions[i].x - motions[i - 1].x == step.x && motions[i].y - motions[i - 1].y == step.y)
                        seen = motions[i - 1];
                }
                return seen.has_value();
            });
            ASSERT_TRUE(seen) << "wev saw no motion";
            // If the probe at (630, 350) was seen at (310, 170), the window's origin is at (320,
            // 180) on the desktop.
            windowAt = { probe.x - seen->x, probe.y - seen->y };
            // Taken last, so that the motions made while looking for the window are not counted by
            // the tests.
            mark = wev.events().size();
        }

        // Where a motion event puts the pointer in wev's window; nothing for another event.
        static std::optional<Point> motionAt(const WevEvent& event)
        {
            // Both the name and the text must fit; the offset of 6 used below is the length of
            // this label.
            const auto at = event.text.find("x, y: ");
            if (event.name != "motion" || at == std::string::npos)
                return std::nullopt;
            // For "310.0, 170.0" the first stod stops at the comma, and the second starts just
            // after it.
            const auto values = event.text.substr(at + 6);
            return Point { std::stod(values), std::stod(values.substr(values.find(',') + 1)) };
        }

        // The first motion wev printed since `from`, in its window's coordinates.
        std::optional<Point> motionAfter(std::size_t from, std::optional<Point> expected = std::nullopt)
        {
            std::optional<Point> found;
            seenMotions.clear();
            // Scans again from `from` at each check. With `expected` given, motions to other
            // places are passed over, so a late one does not end the wait; without it the first
            // motion will do.
            wev.waitUntil([&](const std::vector<WevEvent>& events) {
                seenMotions.clear();
                for (auto it = events.begin() + long(from); it != events.end(); ++it) {
                    const auto at = it->interface == "wl_pointer" ? motionAt(*it) : std::nullopt;
                    if (!at)
                        continue;
                    // Collected afresh at each check, so a failure message lists every motion
                    // once.
                    seenMotions += " (" + std::to_string(at->x) + "," + std::to_string(at->y) + ")";
                    if (!expected || *at == *expected) {
                        found = at;
                        return true;
                    }
                }
                return false;
            });
            return found;
        }

        // Where a point of the desktop is in wev's window.
        Point inWindow(Point at) const { return { at.x - windowAt.x, at.y - windowAt.y }; }

        // Posts a motion to a place of its own and waits for it, so that whatever was posted before has arrived.
        void settle()
        {
            // Static, so the count runs on across tests: x goes from 600 to 649 and round again,
            // and two settles in a row never aim at the same place.
            static int step = 0;
            const Point at { 600.0 + (step++ % 50), 330 };
            // Noted before the motion is posted, so that an older motion to the same place cannot
            // end the wait.
            const auto from = wev.events().size();
            service->moveTo(at);
            ASSERT_TRUE(motionAfter(from, inWindow(at)));
        }

        // The keysyms pressed since mark, by name ("a", "Control_L").
        std::vector<std::string> pressed() const
        {
            std::vector<std::string> names;
            for (const auto& event : wev.of("wl_keyboard", mark)) {
                if (event.name == "key" && event.text.find("state: 1") != std::string::npos) {
                    const auto sym = event.field("sym");
                    // Keeps the name before the first space; without a space, find() gives npos
                    // and the whole field is kept.
                    names.push_back(sym.substr(0, sym.find(' ')));
                }
            }
            return names;
        }

        // What the keys pressed since the mark typed, as wev decoded them.
        std::string typed() const
        {
            std::string text;
            for (const auto& event : wev.of("wl_keyboard", mark)) {
                // rfind with position 0 asks whether the field starts with "1", a press; releases
                // would otherwise double the text.
                if (event.name != "key" || event.field("state").rfind("1", 0) != 0)
                    continue;
                const auto at = event.text.find("utf8: '");
                // The label with its opening quote is 7 characters long. The text ends at the last
                // quote of the event, not the next one, so a typed apostrophe is kept.
                if (at != std::string::npos)
                    text += event.text.substr(at + 7, event.text.rfind('\'') - at - 7);
            }
            return text;
        }

        // Compared exactly by the tests, hence --no-newline. The wait goes through waitUntil
        // because QProcess learns of the exit from the event loop; after 10 s the result is
        // whatever has been read by then.
        static std::string clipboard()
        {
            QProcess paste;
            paste.start(QStringLiteral("wl-paste"), { QStringLiteral("--no-newline") });
            waitUntil([&] { return paste.state() == QProcess::NotRunning; }, 10s);
            return paste.readAllStandardOutput().toStdString();
        }

        // Made in SetUp(), after the environment has been checked, while wev is constructed with
        // the fixture and destroyed before the service.
        std::unique_ptr<KwinEventService> service;
        testing::WevRecorder wev;
        // An index into wev's events. A test with several parts moves it forward, so that each
        // part reads only its own events.
        std::size_t mark = 0;
        Point windowAt;
        // The motions the last wait saw, for its failure.
        std::string seenMotions;
    };

    // Checks both what the client received and what cursorLocation() says, since the service has
    // to round and clamp the same way for both.
    TEST_F(KwinEventServiceTest, MotionArrivesWhereItIsSentAndIsKeptOnTheOutput)
    {
        EXPECT_EQ(service->activeDisplays(), (std::vector<Rect> { { 0, 0, 1280, 720 } }));
        for (const Point at : { Point { 700, 400 }, Point { 612.4, 401.6 } }) {
            const auto from = wev.events().size();
            service->moveTo(at);
            // The service posts whole pixels: (612.4, 401.6) has to arrive as (612, 402).
            const Point rounded { std::round(at.x), std::round(at.y) };
            EXPECT_TRUE(motionAfter(from, inWindow(rounded)))
                << at.x << "," << at.y << " in the window at " << windowAt.x << "," << windowAt.y << "; seen"
                << seenMotions;
            EXPECT_EQ(service->cursorLocation(), rounded);
        }
        // Off the output: onto its nearest pixel.
        service->moveTo({ 5000, -50 });
        // Each axis is clamped by itself to the last pixel, not to the size: on 1280 by 720, x
        // 5000 becomes 1279 and y -50 becomes 0.
        EXPECT_EQ(service->cursorLocation(), (Point { 1279, 0 }));
        service->moveTo({ -20, 900 });
        EXPECT_EQ(service->cursorLocation(), (Point { 0, 719 }));
    }

    TEST_F(KwinEventServiceTest, AClickIsPressedAndReleasedWhereThePointerIs)
    {
        // Buttons carry no place of their own, so the pointer is first put inside wev's window.
        service->moveTo({ 660, 380 });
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
        // The whole list is compared, so a missing release, a doubled press or a changed order
        // fails.
        EXPECT_EQ(buttons,
            (std::vector<std::string> { "272 (left) 1 (pressed)", "272 (left) 0 (released)", "273 (right) 1 (pressed)",
                "273 (right) 0 (released)", "274 (middle) 1 (pressed)", "274 (middle) 0 (released)" }));
    }

    TEST_F(KwinEventServiceTest, TheWheelScrollsByANotchsAmount)
    {
        // Up one notch, then two to the right.
        service->turnWheel(1, 0);
        service->turnWheel(0, -2);
        // No notches on either axis must add no event; the list below has just the two scrolls
        // before it.
        service->turnWheel(0, 0);
        settle();
        std::vector<std::string> scrolls;
        for (const auto& event : wev.of("wl_pointer", mark)) {
            if (event.name == "axis")
                scrolls.push_back(event.field("axis") + " " + event.field("value"));
        }
        // A notch is 15 units and the sign turns round: 1 up gives -15 vertically, -2 gives 30
        // horizontally.
        EXPECT_EQ(scrolls, (std::vector<std::string> { "0 (vertical) -15.000000", "1 (horizontal) 30.000000" }));
    }

    TEST_F(KwinEventServiceTest, KeysAndTheLayoutsTextArriveWithTheirModifiers)
    {
        const std::u32string text = U"Hello, World! ~|\"";
        // No modifiers are passed, even for capitals and signs: the service has to find the Shift
        // for them in the layout.
        for (char32_t scalar : text)
            service->typeScalar(scalar, {});
        service->pressKeysym(XKB_KEY_Return, {});
        settle();
        EXPECT_EQ(typed(), "Hello, World! ~|\"\r");

        // Control-C: the modifier is down when the key comes, and up afterwards.
        mark = wev.events().size();
        service->typeScalar(U'c', { ModifierKey::control });
        settle();
        std::string depressed;
        std::string atKey;
        // wev reports modifiers apart from keys, so the last state is carried along and copied
        // when the press of c comes. What is left in `depressed` afterwards is the final state,
        // which must be empty again.
        for (const auto& event : wev.of("wl_keyboard", mark)) {
            if (event.name == "modifiers")
                depressed = event.field("depressed");
            else if (event.name == "key" && event.text.find("sym: c ") != std::string::npos
                && event.field("state").rfind("1", 0) == 0)
                atKey = depressed;
        }
        EXPECT_NE(atKey.find("Control"), std::string::npos) << atKey;
        EXPECT_EQ(depressed, "00000000");
    }

    TEST_F(KwinEventServiceTest, CharactersOutsideTheLayoutArePastedAndTheClipboardComesBack)
    {
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), { QStringLiteral("the user's own") });
        ASSERT_TRUE(copy.waitForFinished());
        // wl-copy goes on serving the text in the background, so the test waits until a reader
        // really gets it before anything is pasted over it.
        ASSERT_TRUE(waitUntil([] { return clipboard() == "the user's own"; }, 10s));

        for (char32_t scalar : std::u32string(U"aé✓b"))
            service->typeScalar(scalar, {});
        // Read before the keys are waited for, while the pasted text still stands in for the
        // user's own. Both characters are there together because neighbouring ones off the layout
        // go in one paste.
        EXPECT_EQ(clipboard(), "é✓");
        EXPECT_TRUE(wev.waitUntil([&](const std::vector<WevEvent>&) {
            // One Control-V between a and b shows that the paste keeps its place among the typed
            // keys.
            return pressed() == std::vector<std::string> { "a", "Control_L", "v", "b" };
        })) << ::testing::PrintToString(pressed());
        EXPECT_TRUE(waitUntil([] { return clipboard() == "the user's own"; }, 10s))
            << "the clipboard did not come back";
    }

    // Run by the refusal test below, in a copy of this program that KWin does not know.
    TEST(KwinGrantTest, TheProgramTheDesktopFileNamesIsGrantedTheFakeInput)
    {
        KwinEventService service(nullptr);
        // Only this reason counts, as the service has no clipboard here. The checks stay EXPECT
        // and print their texts, because the refusal test reads both from the failing child's
        // output.
        EXPECT_EQ(service.whyUnavailable().find("input cannot be posted"), std::string::npos)
            << service.whyUnavailable();
        auto set = kdeSet(false);
        EXPECT_EQ(set->whyPortal(), "");
        const auto route = set->trust()->inputRoute();
        EXPECT_EQ(route.rfind("KWin's fake input", 0), 0u) << route;
    }

    TEST(KwinGrantTest, ASettingForTheDesktopsOwnDialogTakesThePortal)
    {
        // The grant is there for this program too, so it is the setting alone that must lead to
        // the portal.
        auto set = kdeSet(true);
        EXPECT_NE(set->whyPortal().find("desktopConsentEveryStart"), std::string::npos) << set->whyPortal();
        const auto route = set->trust()->inputRoute();
        EXPECT_EQ(route.rfind("the desktop portal, whose dialog asks", 0), 0u) << route;
        EXPECT_NE(route.find("desktopConsentEveryStart"), std::string::npos) << route;
    }

    TEST(KwinGrantTest, AProgramNoDesktopFileNamesFallsBackOnThePortalAndSaysWhy)
    {
        QTemporaryDir folder;
        const auto copy = folder.filePath(QStringLiteral("copy-of-the-tests"));
        // QFile::copy takes the permissions along, so the copy can be run; only its path differs
        // from the one the desktop file names.
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess run;
        run.start(copy, { QStringLiteral("--gtest_filter=KwinGrantTest.TheProgramTheDesktopFileNamesIsGranted*") });
        ASSERT_TRUE(run.waitForFinished(60000));
        const auto output = run.readAllStandardOutput().toStdString();
        // The child runs the granted test where it cannot hold, so a failure there is the expected
        // result.
        EXPECT_NE(run.exitCode(), 0);
        for (const char* said : { "input cannot be posted: KWin does not grant org_kde_kwin_fake_input to this program",
                 "the desktop portal, whose dialog asks the user to allow remote control, since KWin does not grant "
                 "org_kde_kwin_fake_input to this program (its installed desktop file must name the program's full "
                 "path in Exec" })
            EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
    }

} // namespace
} // namespace tessil
