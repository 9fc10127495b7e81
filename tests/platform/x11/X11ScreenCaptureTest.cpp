// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11ScreenCapture.h"

#include "core/video/VideoAssembler.h"
#include "platform/x11/PaintedScreen.h"
#include "platform/x11/X11ScreenStreamer.h"
#include "screen/ScreenCaptureSuite.h"
#include "screen/StreamedPackets.h"

#include <QThread>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // Grabs until the screen has settled: a grab that finds nothing new.
    void settle(ScreenCapture& capture)
    {
        // Gives up after 20 grabs. FAIL leaves only this function, so the calling test goes on
        // with the failure recorded.
        for (int i = 0; i < 20; ++i)
            if (capture.grab(false).status == ScreenCapture::Grab::Status::unchanged)
                return;
        FAIL() << "the screen did not settle";
    }

    // The Xvfb display of the wrapper, covered by a window of the test's own that paints the pictures.
    class XvfbDisplay {
    public:
        void open()
        {
            // Parks the pointer in the bottom right corner, the place expectPointerAtRest compares
            // with.
            screen.movePointer(screen.width - 1, screen.height - 1);
            auto area = m_capture.open();
            ASSERT_TRUE(area);
            EXPECT_EQ(area->x, 0);
            EXPECT_EQ(area->width, screen.width);
            EXPECT_EQ(area->height, screen.height);
            EXPECT_EQ(area->pointPixelScale, 1);
        }
        ScreenCapture& capture() { return m_capture; }
        int width() const { return screen.width; }
        int height() const { return screen.height; }
        // Returns the same bytes it painted, so the caller can compare a grabbed picture with
        // them.
        Bytes show(int phase)
        {
            Bytes painted = screen.pattern(phase);
            screen.paint(painted);
            return painted;
        }
        void expectPointerAtRest(const ScreenCapture::Grab& grab) const
        {
            EXPECT_EQ(grab.pointerX, screen.width - 1);
            EXPECT_EQ(grab.pointerY, screen.height - 1);
        }
        // The block of bright yellow at (208…408, 300…420) lands at (185…363, 267…373).
        static constexpr test::Scaled scaled { 1280, 800, { 267, 320, 190 }, { 100, 100, 120 } };
        Point movePointer()
        {
            screen.movePointer(700, 450);
            return { 700, 450 };
        }

        // Public because the X11 tests below paint and move the pointer directly. Declared before
        // the capture, it is destroyed after it.
        PaintedScreen screen;

    private:
        X11ScreenCapture m_capture;
    };

} // namespace

namespace test {
    // Runs the shared capture tests against this display. It stands in the namespace of the suite
    // because the macro looks up the suite's names there.
    INSTANTIATE_TYPED_TEST_SUITE_P(X11, ScreenCaptureTest, XvfbDisplay);
} // namespace test

namespace {

    using X11ScreenCaptureTest = test::ScreenCaptureTest<XvfbDisplay>;

    TEST_F(X11ScreenCaptureTest, AfterThePointerMovedOnlyANewPaintingGivesAPicture)
    {
        PaintedScreen& screen = display.screen;
        ScreenCapture& capture = display.capture();
        screen.paint(screen.pattern(2));
        capture.setOutputSize(1280, 800);
        // Uses up the pictures due for the painting and the new size, so that the next one can
        // come only from the pointer.
        settle(capture);
        screen.movePointer(700, 450);
        // The move itself gives one picture; the grab after it finds nothing new although the
        // pointer is still in its new place.
        ASSERT_EQ(capture.grab(false).status, ScreenCapture::Grab::Status::picture);
        EXPECT_EQ(capture.grab(false).status, ScreenCapture::Grab::Status::unchanged);

        screen.paint(screen.pattern(3));
        EXPECT_EQ(capture.grab(false).status, ScreenCapture::Grab::Status::picture);
    }

    TEST_F(X11ScreenCaptureTest, CursorIsDrawnIntoThePictureOnly)
    {
        PaintedScreen& screen = display.screen;
        ScreenCapture& capture = display.capture();
        const Bytes white(std::size_t(screen.width) * std::size_t(screen.height) * 3, 255);
        screen.paint(white);
        // With the output as large as the screen nothing is scaled, so screen pixel (x, y) is
        // found in the luma plane at y × width + x.
        capture.setOutputSize(screen.width, screen.height);
        screen.movePointer(700, 450);
        auto grab = capture.grab(true);
        ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);
        // Somewhere around the pointer the default cursor is darker than the white screen.
        int darkest = 255;
        // A square of 40 × 40 pixels around the pointer at (700, 450).
        for (int y = 430; y < 470; ++y)
            for (int x = 680; x < 720; ++x)
                darkest = std::min<int>(
                    darkest, grab.picture->y[std::size_t(y) * std::size_t(screen.width) + std::size_t(x)]);
        EXPECT_LT(darkest, 128);
        // Once the pointer has left, the place it was is white again: the kept image had no cursor in it.
        screen.movePointer(10, 10);
        grab = capture.grab(false);
        ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);
        int darkestAfter = 255;
        for (int y = 430; y < 470; ++y)
            for (int x = 680; x < 720; ++x)
                darkestAfter = std::min<int>(
                    darkestAfter, grab.picture->y[std::size_t(y) * std::size_t(screen.width) + std::size_t(x)]);
        // The minimum is taken over the whole square, so a single dark pixel left over from the
        // cursor would fail this.
        EXPECT_GE(darkestAfter, 230);
    }

    using Received = test::StreamedPackets;

    // The streamer reports its start through the recorder and not by a return value, so this waits
    // for the report. If none has come when the wait ends, the result is StreamStart::failed.
    StreamStart startAndWait(ScreenStreamer& streamer, Received& received, int maxWidth)
    {
        received.start(streamer, maxWidth);
        received.waitFor([](Received& r) { return r.started.has_value(); });
        std::lock_guard lock(received.mutex);
        return received.started.value_or(StreamStart::failed);
    }

    TEST(X11ScreenStreamerTest, KeyFrameComesAtOnceFromAStillScreen)
    {
        PaintedScreen screen;
        screen.paint(screen.pattern(4));
        auto streamer = makeX11ScreenStreamer();
        Received received;
        // Recording is set up before the start, so the first report and the first packet are not
        // missed.
        received.record(*streamer);
        ASSERT_EQ(startAndWait(*streamer, received, 1280), StreamStart::started);
        ASSERT_TRUE(received.waitFor([](Received& r) { return !r.packets.empty(); }));
        {
            std::lock_guard lock(received.mutex);
            EXPECT_TRUE(received.packets.front().isKey);
            VideoAssembler assembler;
            ASSERT_TRUE(assembler.sample(received.packets.front()));
            // A screen of 1440 × 900 held to a width of 1280 keeps its shape: 900 × 1280 / 1440 =
            // 800.
            EXPECT_EQ(assembler.dimensions(), (VideoAssembler::Size { 1280, 800 }));
        }
        // Settled once a quarter of a second passes without a packet.
        std::size_t count = 0;
        // A packet has already come, so the first round cannot match the count of 0 and at least
        // two rounds are run.
        for (int i = 0; i < 20; ++i) {
            // Sleeps before taking the lock; holding it meanwhile would keep new packets from
            // being recorded.
            std::this_thread::sleep_for(250ms);
            std::lock_guard lock(received.mutex);
            if (received.packets.size() == count)
                break;
            count = received.packets.size();
        }
        std::this_thread::sleep_for(1s);
        {
            std::lock_guard lock(received.mutex);
            ASSERT_EQ(received.packets.size(), count) << "a still screen still sends";
        }

        const auto asked = std::chrono::steady_clock::now();
        streamer->requestKeyframe();
        // The packets so far have the indices 0 to count - 1, so the first one after the request
        // is at index count.
        ASSERT_TRUE(received.waitFor([count](Received& r) { return r.packets.size() > count; }));
        std::lock_guard lock(received.mutex);
        EXPECT_TRUE(received.packets[count].isKey);
        EXPECT_LT(received.times[count] - asked, 200ms);
    }

    // A display of the test's own, so that it can be killed.
    class OwnXvfb {
    public:
        // Starts Xvfb with -displayfd, which lets the server pick a free display number and write
        // it to the pipe. Reading that number also waits until the server is up.
        OwnXvfb()
        {
            int fds[2];
            if (pipe(fds) != 0)
                throw std::runtime_error("pipe");
            m_pid = fork();
            if (m_pid == 0) {
                close(fds[0]);
                const std::string fd = std::to_string(fds[1]);
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                    static_cast<char*>(nullptr));
                // Reached only when execlp fails. _exit skips the exit handlers and buffers copied
                // from the test process; the pipe closes, and the parent reads an empty line.
                _exit(127);
            }
            // The parent's copy of the write end must be closed, or the read below would wait
            // forever if the child ended without writing.
            close(fds[1]);
            // The number and its newline may come in two writes; closing early would make the second one fail.
            std::string line;
            char c = 0;
            while (read(fds[0], &c, 1) == 1 && c != '\n')
                line += c;
            close(fds[0]);
            if (line.empty())
                throw std::runtime_error("Xvfb did not start");
            name = ":" + line;
        }
        // Does nothing more when the test has already killed the server.
        ~OwnXvfb() { kill(); }
        void kill()
        {
            // After the first call m_pid is -1, and signalling -1 would reach every process the
            // user may signal, so a second call must stop here.
            if (m_pid > 0) {
                ::kill(m_pid, SIGKILL);
                // Collects the ended child, so it does not stay behind as a zombie, and returns
                // only once the server is really gone.
                waitpid(m_pid, nullptr, 0);
                m_pid = -1;
            }
        }

        std::string name;

    private:
        pid_t m_pid = -1;
    };

    TEST(X11ScreenStreamerTest, ServerThatDiesEndsTheCapture)
    {
        // Declared before the streamer, so the streamer is destroyed first.
        OwnXvfb xvfb;
        auto streamer = makeX11ScreenStreamer(xvfb.name);
        Received received;
        received.record(*streamer);
        ASSERT_EQ(startAndWait(*streamer, received, 3840), StreamStart::started);
        ASSERT_TRUE(received.waitFor([](Received& r) { return !r.packets.empty(); }));
        xvfb.kill();
        ASSERT_TRUE(received.waitFor([](Received& r) { return r.stops > 0; }));
        // Leaves time for a second stop report to arrive; the end must be reported exactly once.
        std::this_thread::sleep_for(200ms);
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.stops, 1);
    }

    TEST(X11ScreenStreamerTest, NoDisplayToConnectTo)
    {
        // Relies on no X server running under this display number.
        auto streamer = makeX11ScreenStreamer(":4095");
        Received received;
        EXPECT_EQ(startAndWait(*streamer, received, 1280), StreamStart::noDisplay);
    }

} // namespace
} // namespace tessil
