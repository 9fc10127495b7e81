// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11ScreenCapture.h"

#include "core/video/VideoAssembler.h"
#include "platform/ffmpeg/H264Decoder.h"
#include "platform/ffmpeg/H264Encoder.h"
#include "platform/x11/PaintedScreen.h"
#include "platform/x11/X11ScreenStreamer.h"
#include "support/PictureQuality.h"

#include <QThread>

#include <condition_variable>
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
        for (int i = 0; i < 20; ++i)
            if (capture.grab(false).status == ScreenCapture::Grab::Status::unchanged)
                return;
        FAIL() << "the screen did not settle";
    }

    class X11ScreenCaptureTest : public testing::Test {
    protected:
        void SetUp() override
        {
            screen.movePointer(screen.width - 1, screen.height - 1);
            auto area = capture.open();
            ASSERT_TRUE(area);
            EXPECT_EQ(area->x, 0);
            EXPECT_EQ(area->width, screen.width);
            EXPECT_EQ(area->height, screen.height);
            EXPECT_EQ(area->pointPixelScale, 1);
        }

        PaintedScreen screen;
        X11ScreenCapture capture;
    };

    TEST_F(X11ScreenCaptureTest, PaintedPictureCapturedAndEncodedDecodesToIt)
    {
        const Bytes painted = screen.pattern(0);
        screen.paint(painted);
        capture.setOutputSize(screen.width, screen.height);
        auto grab = capture.grab(false);
        ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);
        EXPECT_EQ(grab.pointerX, screen.width - 1);
        EXPECT_EQ(grab.pointerY, screen.height - 1);

        auto encoder = H264Encoder::create(screen.width, screen.height, 6'000'000, 30);
        ASSERT_TRUE(encoder);
        std::optional<VideoEncoder::Frame> frame;
        (*encoder)->encode(*grab.picture, true, [&frame](VideoEncoder::Frame made) { frame = std::move(made); });
        ASSERT_TRUE(frame);
        VideoAssembler assembler;
        auto sample = assembler.sample(
            { .isKey = true, .cursorX = 0, .cursorY = 0, .sps = frame->sps, .pps = frame->pps, .avcc = frame->avcc });
        ASSERT_TRUE(sample);
        H264Decoder decoder;
        auto decoded = decoder.decode(*sample);
        ASSERT_TRUE(decoded) << decoded.error().text;
        const RgbImage image = toRgb(*decoded);
        ASSERT_EQ(image.width, screen.width);
        ASSERT_EQ(image.height, screen.height);
        const double quality = test::psnr(image.rgb, painted);
        std::printf("PSNR of the painted picture after capture, encoding and decoding: %.1f dB\n", quality);
        EXPECT_GE(quality, 30.0);
    }

    TEST_F(X11ScreenCaptureTest, ScaledPictureHasTheOutputSize)
    {
        screen.paint(screen.pattern(1));
        capture.setOutputSize(1280, 800);
        auto grab = capture.grab(false);
        ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);
        EXPECT_EQ(grab.picture->width, 1280);
        EXPECT_EQ(grab.picture->height, 800);
        // The block of bright yellow at (200…400, 300…420) lands at (178…356, 267…373).
        const auto luma = [&](int x, int y) { return grab.picture->y[std::size_t(y) * 1280 + std::size_t(x)]; };
        EXPECT_GT(luma(267, 320), 190);
        EXPECT_LT(luma(100, 100), 120);
    }

    TEST_F(X11ScreenCaptureTest, StillScreenGivesNothingButAMovingPointerDoes)
    {
        screen.paint(screen.pattern(2));
        capture.setOutputSize(1280, 800);
        settle(capture);
        // Past a whole second of grabs, when the image is compared even without damage.
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(capture.grab(false).status, ScreenCapture::Grab::Status::unchanged) << i;
        EXPECT_EQ(capture.grab(true).status, ScreenCapture::Grab::Status::picture);

        screen.movePointer(700, 450);
        auto moved = capture.grab(false);
        ASSERT_EQ(moved.status, ScreenCapture::Grab::Status::picture);
        EXPECT_EQ(moved.pointerX, 700);
        EXPECT_EQ(moved.pointerY, 450);
        EXPECT_EQ(capture.grab(false).status, ScreenCapture::Grab::Status::unchanged);

        screen.paint(screen.pattern(3));
        EXPECT_EQ(capture.grab(false).status, ScreenCapture::Grab::Status::picture);
    }

    TEST_F(X11ScreenCaptureTest, CursorIsDrawnIntoThePictureOnly)
    {
        const Bytes white(std::size_t(screen.width) * std::size_t(screen.height) * 3, 255);
        screen.paint(white);
        capture.setOutputSize(screen.width, screen.height);
        screen.movePointer(700, 450);
        auto grab = capture.grab(true);
        ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);
        // Somewhere around the pointer the default cursor is darker than the white screen.
        int darkest = 255;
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
        EXPECT_GE(darkestAfter, 230);
    }

    // What the streamer handed out.
    struct Received {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<VideoPacket> packets;
        std::vector<std::chrono::steady_clock::time_point> times;
        int stops = 0;

        template <class Condition> bool waitFor(Condition condition, std::chrono::milliseconds timeout = 10s)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, timeout, [&] { return condition(*this); });
        }
    };

    void record(ScreenStreamer& streamer, Received& received)
    {
        streamer.setHandlers(
            [&received](Bytes bytes, ScreenStreamer::Done done) {
                {
                    std::lock_guard lock(received.mutex);
                    received.packets.push_back(*VideoPacket::fromBytes(bytes));
                    received.times.push_back(std::chrono::steady_clock::now());
                    received.changed.notify_all();
                }
                done();
            },
            [&received] {
                std::lock_guard lock(received.mutex);
                ++received.stops;
                received.changed.notify_all();
            });
    }

    StreamStart startAndWait(ScreenStreamer& streamer, int maxWidth)
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<StreamStart> result;
        streamer.start(maxWidth, [&](StreamStart r) {
            std::lock_guard lock(mutex);
            result = r;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return result.has_value(); });
        return result.value_or(StreamStart::failed);
    }

    TEST(X11ScreenStreamerTest, KeyFrameComesAtOnceFromAStillScreen)
    {
        PaintedScreen screen;
        screen.paint(screen.pattern(4));
        auto streamer = makeX11ScreenStreamer();
        Received received;
        record(*streamer, received);
        ASSERT_EQ(startAndWait(*streamer, 1280), StreamStart::started);
        ASSERT_TRUE(received.waitFor([](Received& r) { return !r.packets.empty(); }));
        {
            std::lock_guard lock(received.mutex);
            EXPECT_TRUE(received.packets.front().isKey);
            VideoAssembler assembler;
            ASSERT_TRUE(assembler.sample(received.packets.front()));
            EXPECT_EQ(assembler.dimensions(), (VideoAssembler::Size { 1280, 800 }));
        }
        // Settled once a quarter of a second passes without a packet.
        std::size_t count = 0;
        for (int i = 0; i < 20; ++i) {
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
        ASSERT_TRUE(received.waitFor([count](Received& r) { return r.packets.size() > count; }));
        std::lock_guard lock(received.mutex);
        EXPECT_TRUE(received.packets[count].isKey);
        EXPECT_LT(received.times[count] - asked, 200ms);
    }

    // A display of the test's own, so that it can be killed.
    class OwnXvfb {
    public:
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
                _exit(127);
            }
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
        ~OwnXvfb() { kill(); }
        void kill()
        {
            if (m_pid > 0) {
                ::kill(m_pid, SIGKILL);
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
        OwnXvfb xvfb;
        auto streamer = makeX11ScreenStreamer(xvfb.name);
        Received received;
        record(*streamer, received);
        ASSERT_EQ(startAndWait(*streamer, 3840), StreamStart::started);
        ASSERT_TRUE(received.waitFor([](Received& r) { return !r.packets.empty(); }));
        xvfb.kill();
        ASSERT_TRUE(received.waitFor([](Received& r) { return r.stops > 0; }));
        std::this_thread::sleep_for(200ms);
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.stops, 1);
    }

    TEST(X11ScreenStreamerTest, NoDisplayToConnectTo)
    {
        auto streamer = makeX11ScreenStreamer(":4095");
        EXPECT_EQ(startAndWait(*streamer, 1280), StreamStart::noDisplay);
    }

} // namespace
} // namespace tessil
