// SPDX-License-Identifier: GPL-3.0-or-later
// The portal session against the real desktop portal of a headless GNOME (scripts/with-gnome.sh), its consent
// dialog answered through mutter's own remote desktop interface (answer-consent.py) while wev shows a window.
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalScreenCast.h"

#include "EventLoop.h"
#include "MemoryDefaults.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using State = PortalSession::State;

    // Checks the portal session and the screen cast by the states they pass through, the reasons
    // they give and the screen target they hand out. SetUp starts wev and waits until its log says
    // it is activated, so a focused window exists before a test body runs. A test that expects a
    // dialog calls answerNextDialog before it triggers the request, then expectAnswered, then
    // waits for the outcome. Time for the session is a member moved by hand, so waits of a minute
    // or an hour cost nothing, while the timeouts of the waits run in real time.
    class PortalSessionTest : public testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) << "run through scripts/with-gnome.sh";
            m_log = m_scratch.filePath(QStringLiteral("wev.out"));
            m_wev.setStandardOutputFile(m_log);
            m_wev.setStandardErrorFile(QProcess::nullDevice());
            // With its output going to a file, wev would buffer whole blocks; stdbuf -oL makes it
            // write line by line, so that logHolds and the line count see each event soon after it
            // happens.
            m_wev.start(QStringLiteral("stdbuf"), { QStringLiteral("-oL"), QStringLiteral("wev") });
            ASSERT_TRUE(m_wev.waitForStarted()) << "wev did not start";
            ASSERT_TRUE(waitUntil([&] { return logHolds("activated"); })) << "wev did not show its window";
        }
        // Google Test calls this even after a fatal failure in SetUp, and some tests never start
        // m_answer; killing a QProcess that is not running does nothing.
        void TearDown() override
        {
            for (QProcess* process : { &m_answer, &m_wev }) {
                process->kill();
                process->waitForFinished();
            }
        }

        // Opens the file anew at each call, so a poll sees what wev has added since; a log that
        // cannot be opened counts as not holding the text.
        bool logHolds(const char* text) const
        {
            QFile file(m_log);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
        }

        // Starts the answer to the next dialog; returns once it is ready for the dialog.
        void answerNextDialog(const char* answer)
        {
            QFile file(m_log);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Counted before the answering process starts, so the number covers only lines logged
            // ahead of the coming dialog.
            const auto lines = file.readAll().count('\n');
            m_answer.start(
                QStringLiteral(TESSIL_ANSWER_CONSENT), { QString::fromUtf8(answer), m_log, QString::number(lines) });
            // The caller makes its request only after this wait. A fatal failure here leaves only
            // this helper, not the test that called it.
            ASSERT_TRUE(m_answer.waitForReadyRead(30000))
                << "the answer is not ready: " << m_answer.readAllStandardError().toStdString();
            ASSERT_EQ(m_answer.readLine().trimmed(), "ready");
        }
        // The session's calls go on meanwhile: the event loop runs while the answer is awaited.
        void expectAnswered()
        {
            // Must be preceded by answerNextDialog: a process that was never started is also
            // NotRunning and would pass at once.
            ASSERT_TRUE(waitUntil([&] { return m_answer.state() == QProcess::NotRunning; }, 30s));
            EXPECT_EQ(m_answer.exitCode(), 0) << m_answer.readAllStandardError().toStdString();
        }

        // Gives false after 30 s without the state; the callers then print whyNot() to tell where
        // the session stopped.
        bool waitForState(const PortalSession& session, State state)
        {
            return waitUntil([&] { return session.snapshot().state == state; }, 30s);
        }

        // Starts at the clock's zero and moves only when a test adds to it.
        std::chrono::steady_clock::time_point m_now {};
        // Reads m_now through the fixture at each call, so adding to m_now moves a session's time
        // at once. The sessions are locals of the test bodies and are gone before the fixture.
        PortalSession::Clock m_clock = [this] { return m_now; };
        QTemporaryDir m_scratch;
        QString m_log;
        QProcess m_wev;
        QProcess m_answer;
    };

    TEST_F(PortalSessionTest, IsAskedForOnlyWhenRequestedAndAgainAMinuteAfterARefusal)
    {
        PortalSession session(QDBusConnection::sessionBus(), nullptr, m_clock);
        EXPECT_EQ(session.snapshot().state, State::idle);
        // Exactly 1, not at least 1: the reason expected below, being asked at every start,
        // belongs to that version, and a newer portal should fail here with the hint.
        EXPECT_EQ(session.remoteDesktopVersion(), 1u) << "this desktop's portal is newer: test the restore token";
        EXPECT_GE(session.screenCastVersion(), 1u);
        EXPECT_NE(session.whyNot().find("asked at every start"), std::string::npos) << session.whyNot();

        answerNextDialog("refuse");
        session.request();
        // Checked before expectAnswered runs the event loop, so the state must already have
        // changed when request() returns.
        EXPECT_EQ(session.snapshot().state, State::asking);
        expectAnswered();
        ASSERT_TRUE(waitForState(session, State::refused)) << session.whyNot();
        EXPECT_NE(session.whyNot().find("did not allow remote control"), std::string::npos) << session.whyNot();
        EXPECT_FALSE(session.send("NotifyPointerMotion", { 1.0, 1.0 })) << "events sent without a session";

        // Within the minute the user is not asked again.
        m_now += 59s;
        session.request();
        EXPECT_EQ(session.snapshot().state, State::refused);

        // The clock stood still during the dialog, so this makes 59 s + 2 s = 61 s since the
        // refusal, just past the minute; the request at 59 s had to leave the state refused.
        m_now += 2s;
        answerNextDialog("allow");
        session.request();
        expectAnswered();
        ASSERT_TRUE(waitForState(session, State::started)) << session.whyNot();
        EXPECT_EQ(session.whyNot(), "");
        const auto running = session.snapshot();
        // Fatal, because the node is dereferenced below for the pointer event and for the
        // comparison with the PipeWire target.
        ASSERT_TRUE(running.node.has_value());
        EXPECT_EQ(running.area, (Rect { 0, 0, 1280, 720 }));
        EXPECT_TRUE(session.send("NotifyPointerMotionAbsolute", { *running.node, 10.0, 10.0 }));

        // What the capture reads the screen through.
        auto pipeWire = session.openPipeWireRemote();
        ASSERT_TRUE(pipeWire) << pipeWire.error();
        struct stat remote { };
        // The remote is a file descriptor; fstat proves that it is open and that a socket is
        // behind it, without speaking PipeWire over it.
        ASSERT_EQ(fstat(pipeWire->remote.get(), &remote), 0);
        EXPECT_TRUE(S_ISSOCK(remote.st_mode));
        EXPECT_EQ(pipeWire->node, *running.node);
        EXPECT_EQ(pipeWire->area.width, 1280);
        EXPECT_EQ(pipeWire->area.height, 720);

        // Started, it is not asked for again.
        m_now += 1h;
        // An hour is far beyond the minute that follows a refusal, so only the started state can
        // keep this request from asking again. No answer is prepared for a dialog.
        session.request();
        EXPECT_EQ(session.snapshot().state, State::started);
    }

    TEST_F(PortalSessionTest, TheScreenSharedWithoutTheKeyboardAndPointerIsNoInput)
    {
        PortalSession session(QDBusConnection::sessionBus(), nullptr, m_clock);
        answerNextDialog("screen");
        session.request();
        expectAnswered();
        // The dialog is answered with consent to the screen alone, yet the session ends as
        // refused, and it gives out no PipeWire remote either.
        ASSERT_TRUE(waitForState(session, State::refused)) << session.whyNot();
        EXPECT_NE(session.whyNot().find("of the keyboard and the pointer"), std::string::npos) << session.whyNot();
        EXPECT_FALSE(session.openPipeWireRemote());
    }

    TEST_F(PortalSessionTest, TheScreenCastAloneIsAskedAtTheFirstPeekAndRestoredAtTheNextStart)
    {
        // Declared outside the block below, so it outlives the first cast and is the only thing
        // handed from that start to the next.
        MemoryDefaults store;
        // A peek asks for the screen on the capture's thread, while this one runs the loop the answers come on.
        const auto peek = [](std::shared_ptr<PortalScreenCast> cast) {
            // The task holds its own shared_ptr, which keeps the cast alive for as long as the
            // call runs on the other thread.
            return std::async(std::launch::async, [cast] { return cast->openPipeWireRemote(); });
        };
        // Polls with a zero wait so that waitUntil can keep running the event loop. Calling get()
        // straight away would block the very thread the portal's answers arrive on.
        const auto ready = [](auto& opening) {
            return waitUntil([&] { return opening.wait_for(0s) == std::future_status::ready; }, 30s);
        };
        {
            auto cast = PortalScreenCast::make(QDBusConnection::sessionBus(), &store);
            // Restore tokens came to the ScreenCast portal with version 4; below it the second
            // half of the test could not hold.
            ASSERT_GE(cast->version(), 4u) << "this desktop's portal cannot remember the screen it shares";
            EXPECT_EQ(cast->state(), PortalScreenCast::State::idle);
            answerNextDialog("cast");
            auto opening = peek(cast);
            expectAnswered();
            ASSERT_TRUE(ready(opening));
            auto target = opening.get();
            ASSERT_TRUE(target) << target.error();
            EXPECT_EQ(target->area.width, 1280);
            EXPECT_EQ(target->area.height, 720);
        }
        ASSERT_TRUE(store.value("portalScreenCastRestoreToken")) << "the portal gave no token to keep";

        // The next start: no dialog, the window keeps the keyboard.
        QFile log(m_log);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        // The baseline for the check at the end: a dialog that takes the focus makes wev log one
        // more keyboard leave.
        const auto before = log.readAll().count("wl_keyboard] leave");
        auto cast = PortalScreenCast::make(QDBusConnection::sessionBus(), &store);
        auto opening = peek(cast);
        // No answer was started this time, so a dialog would stay open and the future would not be
        // ready within the 30 s.
        ASSERT_TRUE(ready(opening));
        auto target = opening.get();
        ASSERT_TRUE(target) << target.error();
        // Back to the start, since the count before was taken over the whole file; without this
        // only newly added lines would be counted.
        log.seek(0);
        EXPECT_EQ(log.readAll().count("wl_keyboard] leave"), before) << "a dialog took the keyboard";
    }

    TEST(PortalSessionWithoutBus, SaysThereIsNoPortalAndAsksNothing)
    {
        // Qt gives a disconnected connection for a name that was never registered, so this test
        // needs neither the fixture nor a desktop.
        PortalSession session(QDBusConnection(QStringLiteral("no such connection")));
        session.request();
        EXPECT_EQ(session.snapshot().state, State::noPortal);
        EXPECT_NE(session.whyNot().find("no session bus"), std::string::npos) << session.whyNot();
    }

} // namespace
} // namespace tessil
