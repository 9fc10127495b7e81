// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/LiveScreenStreamer.h"

#include "FakeScreenCapture.h"
#include "core/video/VideoPacket.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // What the streamer handed out, from its thread; the test waits on it.
    struct Received {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<VideoPacket> packets;
        std::vector<ScreenStreamer::Done> dones;
        std::vector<QString> threads;
        std::optional<StreamStart> started;
        int stops = 0;

        template <class Condition> bool waitFor(Condition condition, std::chrono::milliseconds timeout = 5s)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, timeout, [&] { return condition(*this); });
        }
        std::size_t count()
        {
            std::lock_guard lock(mutex);
            return packets.size();
        }
        VideoPacket packet(std::size_t i)
        {
            std::lock_guard lock(mutex);
            return packets.at(i);
        }
        void done(std::size_t i)
        {
            ScreenStreamer::Done call;
            {
                std::lock_guard lock(mutex);
                call = dones.at(i);
            }
            call();
        }
    };

    class LiveScreenStreamerTest : public testing::Test {
    protected:
        LiveScreenStreamerTest()
        {
            streamer.setHandlers(
                [this](Bytes bytes, ScreenStreamer::Done done) {
                    std::lock_guard lock(received.mutex);
                    received.packets.push_back(*VideoPacket::fromBytes(bytes));
                    received.dones.push_back(std::move(done));
                    received.threads.push_back(QThread::currentThread()->objectName());
                    received.changed.notify_all();
                },
                [this] {
                    std::lock_guard lock(received.mutex);
                    ++received.stops;
                    received.changed.notify_all();
                });
        }

        StreamStart start(int maxWidth = 1280)
        {
            streamer.start(maxWidth, [this](StreamStart result) {
                std::lock_guard lock(received.mutex);
                received.started = result;
                received.changed.notify_all();
            });
            EXPECT_TRUE(received.waitFor([](Received& r) { return r.started.has_value(); }));
            std::lock_guard lock(received.mutex);
            return *std::exchange(received.started, std::nullopt);
        }

        bool waitForPackets(std::size_t count)
        {
            return received.waitFor([count](Received& r) { return r.packets.size() >= count; });
        }

        // Long enough for several capture ticks to pass.
        static void letTicksPass() { std::this_thread::sleep_for(250ms); }

        std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
        Result<std::unique_ptr<VideoEncoder>, EncoderError> encoderResult = std::unique_ptr<VideoEncoder>();
        std::vector<std::array<int, 4>> encoders;
        Received received;
        LiveScreenStreamer streamer {
            [this] { return std::make_unique<FakeScreenCapture>(screen); },
            [this](int width, int height, int bitrate, int fps) -> Result<std::unique_ptr<VideoEncoder>, EncoderError> {
                encoders.push_back({ width, height, bitrate, fps });
                if (!encoderResult)
                    return fail(encoderResult.error());
                return std::make_unique<FakeVideoEncoder>();
            },
        };
    };

    TEST_F(LiveScreenStreamerTest, StartsWithAKeyFrameAtTheScaledSizeOnItsOwnThread)
    {
        screen->with([](FakeScreen& s) {
            s.area = { 100, 0, 2560, 1440, 1 };
            s.pointerX = 100 + 1280;
            s.pointerY = 1440;
        });
        ASSERT_EQ(start(1000), StreamStart::started);
        ASSERT_TRUE(waitForPackets(2));
        EXPECT_EQ(encoders, (std::vector<std::array<int, 4>> { { 1000, 562, 6'000'000, 30 } }));
        EXPECT_EQ(screen->with([](FakeScreen& s) {
            return std::pair { s.outputWidth, s.outputHeight };
        }),
            std::pair(1000, 562));
        const auto first = received.packet(0);
        EXPECT_TRUE(first.isKey);
        EXPECT_EQ(first.sps, Bytes { 0x67 });
        EXPECT_EQ(first.cursorX, 32767);
        EXPECT_EQ(first.cursorY, 65535);
        EXPECT_FALSE(received.packet(1).isKey);
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.threads.front(), "app.tessil.screen");
    }

    TEST_F(LiveScreenStreamerTest, StartFailuresAreReportedAndLeaveNothingRunning)
    {
        screen->with([](FakeScreen& s) { s.openFailure = CaptureFailure::noDisplay; });
        EXPECT_EQ(start(), StreamStart::noDisplay);
        screen->with([](FakeScreen& s) { s.openFailure = CaptureFailure::failed; });
        EXPECT_EQ(start(), StreamStart::failed);
        screen->with([](FakeScreen& s) {
            s.openFailure.reset();
            s.area.width = 0;
        });
        EXPECT_EQ(start(), StreamStart::noDisplay);
        screen->with([](FakeScreen& s) { s.area.width = 1920; });
        encoderResult = fail(EncoderError { -22, "Invalid argument" });
        EXPECT_EQ(start(), StreamStart::failed);
        letTicksPass();
        EXPECT_EQ(screen->with([](FakeScreen& s) { return s.grabs; }), 0);
        EXPECT_EQ(received.count(), 0U);
    }

    TEST_F(LiveScreenStreamerTest, ThreePacketsInFlightHoldTheCaptureUntilADoneComesBack)
    {
        ASSERT_EQ(start(), StreamStart::started);
        ASSERT_TRUE(waitForPackets(3));
        letTicksPass();
        EXPECT_EQ(received.count(), 3U);
        // Not even taken while the network is behind.
        EXPECT_EQ(screen->with([](FakeScreen& s) { return s.grabs; }), 3);

        // A key frame asked for meanwhile is not lost to the frames dropped.
        streamer.requestKeyframe();
        letTicksPass();
        received.done(0);
        ASSERT_TRUE(waitForPackets(4));
        EXPECT_TRUE(received.packet(3).isKey);
        EXPECT_EQ(received.packet(3).avcc.back(), 4); // the fourth picture taken
        letTicksPass();
        EXPECT_EQ(received.count(), 4U);

        // A done called twice counts once.
        received.done(0);
        letTicksPass();
        EXPECT_EQ(received.count(), 4U);
        received.done(1);
        ASSERT_TRUE(waitForPackets(5));
        EXPECT_FALSE(received.packet(4).isKey);
    }

    TEST_F(LiveScreenStreamerTest, StillScreenSendsNothingUntilAKeyFrameIsAsked)
    {
        screen->with([](FakeScreen& s) { s.still = true; });
        ASSERT_EQ(start(), StreamStart::started);
        // The first picture is taken even from a still screen: the viewer has none yet.
        ASSERT_TRUE(waitForPackets(1));
        received.done(0);
        letTicksPass();
        EXPECT_EQ(received.count(), 1U);

        const auto asked = std::chrono::steady_clock::now();
        streamer.requestKeyframe();
        ASSERT_TRUE(waitForPackets(2));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);
        EXPECT_TRUE(received.packet(1).isKey);
        received.done(1);
        letTicksPass();
        EXPECT_EQ(received.count(), 2U);
    }

    TEST_F(LiveScreenStreamerTest, ChangeToAStillScreenIsTakenWhenTheCaptureTellsOfIt)
    {
        const int changes = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_GE(changes, 0);
        screen->with([changes](FakeScreen& s) {
            s.still = true;
            s.changeDescriptor = changes;
        });
        ASSERT_EQ(start(), StreamStart::started);
        ASSERT_TRUE(waitForPackets(1));
        received.done(0);
        letTicksPass();
        EXPECT_EQ(received.count(), 1U);

        // Only a grab made on the capture's word sees this change: ticks find the screen still.
        screen->with([](FakeScreen& s) { s.changePending = true; });
        const std::uint64_t one = 1;
        ASSERT_EQ(write(changes, &one, sizeof one), ssize_t(sizeof one));
        ASSERT_TRUE(waitForPackets(2));
        EXPECT_EQ(screen->with([](FakeScreen& s) { return s.grabsOnChange; }), 1);
        received.done(1);
        letTicksPass();
        EXPECT_EQ(received.count(), 2U);
    }

    TEST_F(LiveScreenStreamerTest, NoPacketFollowsAStopAndADoneAfterwardsIsHarmless)
    {
        ASSERT_EQ(start(), StreamStart::started);
        ASSERT_TRUE(waitForPackets(2));
        streamer.stop();
        letTicksPass();
        const auto count = received.count();
        letTicksPass();
        EXPECT_EQ(received.count(), count);

        // A new run starts over: a key frame, and the dones of the old run no longer count.
        ASSERT_EQ(start(), StreamStart::started);
        ASSERT_TRUE(waitForPackets(count + 3));
        EXPECT_TRUE(received.packet(count).isKey);
        received.done(0);
        letTicksPass();
        EXPECT_EQ(received.count(), count + 3);
    }

    TEST_F(LiveScreenStreamerTest, CaptureThatEndsByItselfIsReportedOnce)
    {
        ASSERT_EQ(start(), StreamStart::started);
        ASSERT_TRUE(waitForPackets(1));
        screen->with([](FakeScreen& s) { s.ended = true; });
        ASSERT_TRUE(received.waitFor([](Received& r) { return r.stops == 1; }));
        const int grabs = screen->with([](FakeScreen& s) { return s.grabs; });
        letTicksPass();
        EXPECT_EQ(screen->with([](FakeScreen& s) { return s.grabs; }), grabs);
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.stops, 1);
    }

    TEST(LiveScreenStreamerLifetimeTest, DoneMayComeAfterTheStreamerIsGone)
    {
        ScreenStreamer::Done kept;
        std::mutex mutex;
        std::condition_variable got;
        {
            LiveScreenStreamer streamer(
                [] { return std::make_unique<FakeScreenCapture>(std::make_shared<FakeScreen>()); },
                [](int, int, int, int) -> Result<std::unique_ptr<VideoEncoder>, EncoderError> {
                    return std::make_unique<FakeVideoEncoder>();
                });
            streamer.setHandlers(
                [&](Bytes, ScreenStreamer::Done done) {
                    std::lock_guard lock(mutex);
                    if (!kept)
                        kept = std::move(done);
                    got.notify_all();
                },
                {});
            streamer.start(1280, {});
            std::unique_lock lock(mutex);
            ASSERT_TRUE(got.wait_for(lock, 5s, [&] { return bool(kept); }));
        }
        kept();
    }

} // namespace
} // namespace tessil
