// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/PairingWindow.h"
#include "app/cli/TerminalPairingPrompt.h"

#include "DesktopHelper.h"
#include "EventLoop.h"
#include "ManualWithdrawalTimer.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xtest.h>

#include <array>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // Counts one request's answers, and whether the panel was already gone when each ran.
    struct Answers {
        // Both counters keep adding up until the object is replaced, so a callback that runs twice
        // shows as 2.
        int paired = 0;
        int cancelled = 0;
        // Once true it stays true, so one early answer can't be hidden by a later one that comes
        // in the right order.
        bool shownDuringAnswer = false;
        // May be left empty, as the window's own tests do; the check for a visible panel is then
        // skipped and shownDuringAnswer stays false.
        std::function<bool()> showing;

        // The callback holds the address of this object, so the object must outlive the request
        // and stay where it is. Assigning a new value to it, as the keyboard test does, is fine:
        // the address stays the same.
        std::function<void()> onPair()
        {
            // showing() is asked at the moment the answer arrives. A question that called back
            // first and closed its panel afterwards would be caught here.
            return [this] {
                ++paired;
                shownDuringAnswer = shownDuringAnswer || (showing && showing());
            };
        }
        std::function<void()> onCancel()
        {
            return [this] {
                ++cancelled;
                shownDuringAnswer = shownDuringAnswer || (showing && showing());
            };
        }
    };

    // The contract of a pairing question, over a driver that gives its answers and moves its clock: the panel on
    // the desktop and the prompt on a terminal keep the same one.
    struct WindowDriver {
        // The timer is made first and kept as a plain pointer, then handed over to the panel.
        // Members are set up in the order they are declared, so timer has to stay declared before
        // panel.
        WindowDriver()
            : timer(new ManualWithdrawalTimer)
            , panel(std::unique_ptr<WithdrawalTimer>(timer))
        { }

        PairingQuestion& subject() { return panel; }
        // Before a panel exists the pointer is null, which counts as not showing.
        bool showing() const { return panel.panel() && panel.panel()->isVisible(); }
        // Finds the button by its accessible name and clicks it only while it is visible. A child
        // of a hidden window isn't visible, so a press after the panel is gone does nothing, which
        // is what the tests of a late press count on. A request must have been shown before, since
        // the panel is used without a null check.
        void press(const char* name)
        {
            for (auto* button : panel.panel()->findChildren<QPushButton*>())
                if (button->accessibleName() == QLatin1String(name) && button->isVisible())
                    button->click();
        }
        void pair() { press("Pair"); }
        void cancel() { press("Cancel"); }
        // Time moves only by this call, so the tests step through minutes without waiting for
        // them.
        void elapse(std::chrono::milliseconds by) { timer->advance(by); }

        ManualWithdrawalTimer* timer; // owned by the panel
        PairingWindow panel;
    };

    // The terminal prompt, answered by lines typed into a pipe; what it prints is dropped.
    struct TerminalDriver {
        // The prompt gets the reading end of the pipe, the output file and the timer, so all three
        // are declared, and therefore made, before it.
        TerminalDriver()
            : timer(new ManualWithdrawalTimer)
            , keyboard(pipeEnds())
            , screen(std::fopen("/dev/null", "w"))
            , prompt(keyboard[0], screen, std::unique_ptr<WithdrawalTimer>(timer))
        { }
        ~TerminalDriver()
        {
            std::fclose(screen);
            ::close(keyboard[0]);
            ::close(keyboard[1]);
        }

        // Index 0 is the end the prompt reads, index 1 the end the test writes to. The
        // close-on-exec flag keeps both out of programs started meanwhile. If no pipe can be made,
        // the test is marked as failed.
        static std::array<int, 2> pipeEnds()
        {
            std::array<int, 2> ends { -1, -1 };
            EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
            return ends;
        }

        PairingQuestion& subject() { return prompt; }
        // A terminal has no panel to look at, so a request still waiting for its answer counts as
        // showing.
        bool showing() const { return prompt.pending().has_value(); }
        // Types a line and waits until the prompt has read it.
        void type(std::string_view line)
        {
            // A failed assertion leaves only this function; the calling test is marked as failed
            // but runs on.
            ASSERT_EQ(::write(keyboard[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
            ASSERT_TRUE(waitUntil([&] {
                // FIONREAD tells how many bytes are still in the pipe; 0 means the line was taken
                // out. The wait also has to end for lines typed when no request is pending, so the
                // prompt must go on reading then.
                int unread = 0;
                return ::ioctl(keyboard[0], FIONREAD, &unread) == 0 && unread == 0;
            }));
        }
        void pair() { type("y\n"); }
        void cancel() { type("n\n"); }
        void elapse(std::chrono::milliseconds by) { timer->advance(by); }

        ManualWithdrawalTimer* timer; // owned by the prompt
        std::array<int, 2> keyboard;
        std::FILE* screen;
        TerminalPairingPrompt prompt;
    };

    // Each test below is built once for each driver, with a new driver each time. A further driver
    // needs subject(), showing(), pair(), cancel() and elapse(). The base class depends on the
    // template argument, hence the this-> in front of its members.
    template <class Driver> class PairingPanelContract : public testing::Test {
    protected:
        // showing captures the fixture and not the local result, so it stays valid in the returned
        // object. Take onPair() and onCancel() from the variable the test keeps.
        Answers answers()
        {
            Answers result;
            result.showing = [this] { return driver.showing(); };
            return result;
        }

        Driver driver;
    };

    using Drivers = testing::Types<WindowDriver, TerminalDriver>;
    TYPED_TEST_SUITE(PairingPanelContract, Drivers);

    // Both rounds use the same driver, so the second also proves that a finished request leaves
    // the question ready for another.
    TYPED_TEST(PairingPanelContract, PairAndCancelEachCallTheirCallbackOnceAfterThePanelIsGone)
    {
        for (bool pairs : { true, false }) {
            SCOPED_TRACE(pairs ? "Pair" : "Cancel");
            Answers answers = this->answers();
            this->driver.subject().show("123456", "Kitchen Phone", answers.onPair(), answers.onCancel());
            EXPECT_TRUE(this->driver.showing());
            pairs ? this->driver.pair() : this->driver.cancel();
            // A second press, and the time running out, change nothing.
            this->driver.pair();
            this->driver.cancel();
            // An answer has to stop the clock: if it ran on, the Pair round would end with one
            // cancel as well.
            this->driver.elapse(PairingWindow::withdrawal);
            EXPECT_EQ(answers.paired, pairs ? 1 : 0);
            EXPECT_EQ(answers.cancelled, pairs ? 0 : 1);
            EXPECT_FALSE(answers.shownDuringAnswer);
            EXPECT_FALSE(this->driver.showing());
        }
    }

    TYPED_TEST(PairingPanelContract, NoAnswerFor120SecondsWithdrawsAndCancelsOnce)
    {
        Answers answers = this->answers();
        this->driver.subject().show("123456", "Phone", answers.onPair(), answers.onCancel());
        // 119,999 ms is one millisecond short of 120 seconds, so the panel must still be up; the 1
        // ms below completes them.
        this->driver.elapse(119'999ms);
        EXPECT_TRUE(this->driver.showing());
        EXPECT_EQ(answers.cancelled, 0);
        this->driver.elapse(1ms);
        EXPECT_FALSE(this->driver.showing());
        EXPECT_EQ(answers.cancelled, 1);
        EXPECT_FALSE(answers.shownDuringAnswer);
        // A second full period shows that the timer doesn't fire again for a request that has
        // already been withdrawn.
        this->driver.elapse(PairingWindow::withdrawal);
        EXPECT_EQ(answers.cancelled, 1);
        EXPECT_EQ(answers.paired, 0);
    }

    TYPED_TEST(PairingPanelContract, HideCallsNothingEvenAfterTheTime)
    {
        Answers answers = this->answers();
        this->driver.subject().show("123456", "Phone", answers.onPair(), answers.onCancel());
        this->driver.subject().hide();
        // Hiding what is already hidden must be harmless.
        this->driver.subject().hide();
        EXPECT_FALSE(this->driver.showing());
        // If hide() left the timer running, a cancel would be counted here; if it kept the
        // callbacks, the press after it would count a pair.
        this->driver.elapse(10 * PairingWindow::withdrawal);
        this->driver.pair();
        EXPECT_EQ(answers.paired + answers.cancelled, 0);
    }

    TYPED_TEST(PairingPanelContract, ASecondShowDropsTheFirstCallbacksAndGetsItsOwnFullTime)
    {
        Answers first = this->answers();
        Answers second = this->answers();
        this->driver.subject().show("111111", "First", first.onPair(), first.onCancel());
        // The second request starts at 100 s. After 119 s more, the clock stands at 219 s, far
        // past the first request's 120 s, yet the second has used only 119 s and must still be up.
        // The last second brings it to 120 s.
        this->driver.elapse(100s);
        this->driver.subject().show("222222", "Second", second.onPair(), second.onCancel());
        this->driver.elapse(119s);
        EXPECT_TRUE(this->driver.showing());
        // None of the first request's callbacks may run, not even its cancel when the second takes
        // its place.
        EXPECT_EQ(first.paired + first.cancelled + second.cancelled, 0);
        this->driver.elapse(1s);
        EXPECT_EQ(first.paired + first.cancelled, 0);
        EXPECT_EQ(second.cancelled, 1);
        EXPECT_EQ(second.paired, 0);
    }

    // The callback calls show() on the very question that is calling it. That works only if the
    // question has let go of the first request before it runs the callback; cleaning up afterwards
    // would wipe out the second one.
    TYPED_TEST(PairingPanelContract, AnAnswerMayStartTheNextRequest)
    {
        Answers second = this->answers();
        int firstPaired = 0;
        this->driver.subject().show(
            "123456", "First",
            [&] {
                ++firstPaired;
                this->driver.subject().show("654321", "Second", second.onPair(), second.onCancel());
            },
            [] {});
        this->driver.pair();
        EXPECT_EQ(firstPaired, 1);
        EXPECT_TRUE(this->driver.showing());
        // The cancel must reach the second request's callback, which proves that its callbacks
        // were stored and not just its panel shown.
        this->driver.cancel();
        EXPECT_EQ(second.cancelled, 1);
        EXPECT_FALSE(this->driver.showing());
    }

    TYPED_TEST(PairingPanelContract, AnAnswerFromElsewhereEndsTheRequestOnceAndOnlyWithItsCode)
    {
        using Answer = ControlHandler::PairingAnswer;
        for (bool pairs : { true, false }) {
            SCOPED_TRACE(pairs ? "approve" : "deny");
            Answers answers = this->answers();
            // The second round starts here too, so this also checks that nothing is left of the
            // first.
            EXPECT_EQ(this->driver.subject().pending(), std::nullopt);
            EXPECT_EQ(this->driver.subject().answerElsewhere(true, ""), Answer::nonePending);
            this->driver.subject().show("123456", "Ann\x1b[8m", answers.onPair(), answers.onCancel());
            // The name as the phone sent it: whoever shows it makes it safe.
            EXPECT_EQ(this->driver.subject().pending(), (ControlHandler::PairingRequest { "Ann\x1b[8m", "123456" }));
            // A wrong code is refused and changes nothing: the request stays up and can still be
            // answered.
            EXPECT_EQ(this->driver.subject().answerElsewhere(true, "654321"), Answer::otherCode);
            EXPECT_TRUE(this->driver.showing());
            EXPECT_EQ(this->driver.subject().answerElsewhere(pairs, pairs ? "123456" : ""), Answer::answered);
            // The request ended with the answer just given, so the same question asked again finds
            // none pending.
            EXPECT_EQ(this->driver.subject().answerElsewhere(true, ""), Answer::nonePending);
            // Neither a press nor the time running out may add a second answer to the one given
            // from elsewhere.
            this->driver.pair();
            this->driver.elapse(PairingWindow::withdrawal);
            EXPECT_EQ(this->driver.subject().pending(), std::nullopt);
            EXPECT_FALSE(this->driver.showing());
            EXPECT_FALSE(answers.shownDuringAnswer);
            EXPECT_EQ(answers.paired, pairs ? 1 : 0);
            EXPECT_EQ(answers.cancelled, pairs ? 0 : 1);
        }
    }

    // Sends a real left click through the XTEST extension, over Qt's own X connection. It needs Qt
    // to run on X11, and where is counted from the corner of the first screen's root window.
    void clickOnScreen(QPoint where)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11->connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // The button events carry no position and act where the pointer is, so the move has to
        // come first.
        xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
            static_cast<std::int16_t>(where.x()), static_cast<std::int16_t>(where.y()), 0);
        xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // xcb keeps requests in a buffer; without the flush the click might not leave the program.
        xcb_flush(connection);
    }

    // The real panel on the screen, under openbox.
    class PairingWindowTest : public testing::Test {
    protected:
        // Shows a request and waits until its window is exposed, so that callers can measure or
        // click it. The window handle is null until Qt has made the native window. The panel still
        // belongs to the driver.
        QWidget& shown(const std::string& code = "123456", const std::string& device = "Kitchen Phone")
        {
            driver.subject().show(code, device, answers.onPair(), answers.onCancel());
            QWidget& panel = *driver.panel.panel();
            EXPECT_TRUE(waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
            return panel;
        }

        // Returns the first child of type T with exactly this accessible name, hidden ones
        // included, or null if there is none.
        template <class T> T* find(const QString& accessibleName)
        {
            for (auto* widget : driver.panel.panel()->findChildren<T*>())
                if (widget->accessibleName() == accessibleName)
                    return widget;
            return nullptr;
        }

        WindowDriver driver;
        Answers answers;
    };

    TEST_F(PairingWindowTest, ShowsTheNameAndTheCodeInTwoGroupsAndSitsAboveTheMiddle)
    {
        QWidget& panel = shown();
        saveScreenshot(panel, QStringLiteral("pairing-panel"), 60);
        auto* title = find<QLabel>(QStringLiteral("Pair “Kitchen Phone”?"));
        ASSERT_NE(title, nullptr);
        // As plain text, the label draws markup in a device name as characters and doesn't
        // interpret it.
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        // The code's accessible name holds the same two groups, so it is read out as 123 456.
        EXPECT_NE(find<QWidget>(QStringLiteral("Code 123 456")), nullptr);

        // 62 % of the way up the free area is 38 % of the way down. The panel has no frame: its place is its own
        // geometry (the frame Qt works out from the window manager's can be briefly wrong while it takes the
        // window in).
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        // With a free area 1080 high that starts at 30, the middle belongs at 30 + 410 = 440.
        const QPoint expected(free.center().x(), free.top() + static_cast<int>(free.height() * 0.38));
        // The sum of both distances may be 2 pixels, which leaves room for rounding.
        EXPECT_LE((panel.geometry().center() - expected).manhattanLength(), 2)
            << "the panel is at " << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height()
            << ", its middle should be at " << expected.x() << "," << expected.y();
    }

    TEST_F(PairingWindowTest, TheWiderGapFollowsTheThirdBoxOfAnyCode)
    {
        // spoken is the accessible name that finds the boxes, width what they should take up. For
        // 1234 that is 160 + 24 + 10 = 194; for 123 it is 120 + 16 = 136, without the extra 10, as
        // no fourth box follows.
        struct Case {
            std::string code;
            QString spoken;
            int width;
        };
        // Boxes 40 wide, 8 apart, 10 more after the third when a fourth follows.
        for (const Case& c : { Case { "123456", "Code 123 456", 6 * 40 + 5 * 8 + 10 },
                 Case { "1234", "Code 123 4", 4 * 40 + 3 * 8 + 10 }, Case { "123", "Code 123", 3 * 40 + 2 * 8 },
                 Case { "12", "Code 12", 2 * 40 + 8 } }) {
            SCOPED_TRACE(c.code);
            // Each round replaces the request before it, and the lookup by spoken name makes sure
            // that the new code is measured.
            shown(c.code);
            QWidget* code = find<QWidget>(c.spoken);
            ASSERT_NE(code, nullptr);
            EXPECT_EQ(code->width(), c.width);
            EXPECT_EQ(code->height(), 54);
        }
    }

    TEST_F(PairingWindowTest, LeavesTheKeyboardWithTheActiveWindowAndShowsOnEveryWorkspace)
    {
        QWidget editor;
        editor.setWindowTitle(QStringLiteral("Editor"));
        editor.resize(400, 300);
        editor.show();
        editor.activateWindow();
        // The editor must be active before the panel appears, or its still being active afterwards
        // would prove nothing.
        ASSERT_TRUE(waitUntil([&] { return editor.isActiveWindow(); }));

        QWidget& panel = shown();
        // Nothing to await when nothing should happen: give the window manager time to act on the new window.
        QTest::qWait(300);
        EXPECT_TRUE(editor.isActiveWindow());
        EXPECT_EQ(QGuiApplication::focusWindow(), editor.windowHandle());
        EXPECT_FALSE(panel.isActiveWindow());

        QProcess xprop;
        // xprop reads the properties from the X server, so the check covers what is set on the
        // window there and not what Qt believes.
        xprop.start(QStringLiteral("xprop"),
            { QStringLiteral("-id"), QString::number(panel.winId()), QStringLiteral("_NET_WM_DESKTOP"),
                QStringLiteral("_NET_WM_STATE") });
        ASSERT_TRUE(xprop.waitForFinished(5000));
        const QString properties = QString::fromUtf8(xprop.readAllStandardOutput());
        // 4294967295 is 0xFFFFFFFF, the value that stands for all desktops in the window manager
        // hints standard.
        EXPECT_TRUE(properties.contains(QLatin1String("_NET_WM_DESKTOP(CARDINAL) = 4294967295")))
            << properties.toStdString();
        EXPECT_TRUE(properties.contains(QLatin1String("_NET_WM_STATE_ABOVE"))) << properties.toStdString();
    }

    TEST_F(PairingWindowTest, TakesTheKeyboardOnlyOnceClicked)
    {
        for (int key : { Qt::Key_Return, Qt::Key_Escape }) {
            SCOPED_TRACE(key);
            // Resets the counts in place before shown() hands out new callbacks to the same
            // object.
            answers = Answers {};
            QWidget& panel = shown();
            // A click the X server sees, with its own time stamp, as the window manager needs for activation.
            // The window manager may still be taking the new window in: click again until it lands.
            bool active = false;
            // Up to 20 clicks with 250 ms each give the window manager about five seconds.
            for (int attempt = 0; attempt < 20 && !active; ++attempt) {
                // This point lies in the panel's corner. It must not hit a button, since the
                // counts below expect the key alone to answer.
                clickOnScreen(panel.mapToGlobal(QPoint(10, 10)));
                active = waitUntil([&] { return QGuiApplication::focusWindow() == panel.windowHandle(); }, 250ms);
            }
            ASSERT_TRUE(active);
            QTest::keyClick(QGuiApplication::focusWindow(), static_cast<Qt::Key>(key));
            EXPECT_EQ(answers.cancelled, key == Qt::Key_Escape ? 1 : 0);
            EXPECT_EQ(answers.paired, key == Qt::Key_Return ? 1 : 0);
        }
    }

    TEST_F(PairingWindowTest, AssistiveTechnologyReadsThePanelAndPressesPair)
    {
        DesktopHelper desktop;
        ASSERT_TRUE(desktop.started);
        shown("908172", "Studio Phone");
        QJsonArray objects;
        // The list is read again until Pair is in it, and the last reading is kept for the checks
        // that follow.
        ASSERT_TRUE(waitUntil([&] {
            objects = desktop.accessibles();
            return DesktopHelper::hasAccessible(objects, QStringLiteral("push button"), QStringLiteral("Pair"));
        }));
        EXPECT_TRUE(
            DesktopHelper::hasAccessible(objects, QStringLiteral("dialog"), QStringLiteral("Pair “Studio Phone”?")))
            << QJsonDocument(objects).toJson().toStdString();
        EXPECT_TRUE(DesktopHelper::hasAccessible(objects, QStringLiteral("label"), QStringLiteral("Code 908 172")));
        EXPECT_TRUE(DesktopHelper::hasAccessible(objects, QStringLiteral("push button"), QStringLiteral("Cancel")));
        ASSERT_TRUE(desktop.press(QStringLiteral("push button"), QStringLiteral("Pair")));
        // The press comes from outside through the accessibility interface, so its effect has to
        // be awaited.
        ASSERT_TRUE(waitUntil([&] { return answers.paired == 1; }));
        EXPECT_EQ(answers.cancelled, 0);
        EXPECT_FALSE(driver.showing());
    }

    TEST_F(PairingWindowTest, AHostileNameIsShownLiterally)
    {
        shown("123456", "<b>R&amp;D</b> & Co\u202e\n\x1b[31m");
        saveScreenshot(*driver.panel.panel(), QStringLiteral("pairing-panel-hostile-name"), 20);
        // The direction override, the line break and the escape character are dropped, so the end
        // of the name becomes Co[31m. The tags and &amp; stay as they were sent.
        auto* title = find<QLabel>(QStringLiteral("Pair “<b>R&amp;D</b> & Co[31m”?"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        // What is seen and what is read out must be the same text.
        EXPECT_EQ(title->text(), title->accessibleName());
    }

} // namespace
} // namespace tessil
