// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandScreenCapture.h"
#include "platform/wayland/WaylandEventService.h"

#include "EventLoop.h"
#include "TestPicture.h"
#include "core/video/VideoAssembler.h"
#include "platform/ffmpeg/H264Decoder.h"
#include "platform/ffmpeg/H264Encoder.h"
#include "support/PictureQuality.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

// Beside a headless sway of its own (one 1280x720 output, no borders), whose only window is the test client's,
// painted with the test picture over the whole output.

namespace tessil {
namespace {

    constexpr int width = 1280;
    constexpr int height = 720;

    Bytes expectedRgb()
    {
        Bytes rgb(std::size_t(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto pixel = test::testPicturePixel(x, y, width, height);
                auto* p = &rgb[(std::size_t(y) * width + std::size_t(x)) * 3];
                p[0] = std::uint8_t(pixel >> 16);
                p[1] = std::uint8_t(pixel >> 8);
                p[2] = std::uint8_t(pixel);
            }
        }
        return rgb;
    }

    class WaylandScreenCaptureTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            window.start(QStringLiteral(TESSIL_TEST_WINDOW), { "org.example.Painter", "Picture" });
            ASSERT_TRUE(waitUntil([&] { return window.canReadLine(); })) << "the test window did not show";
            // The window's buffer reaches the output at the compositor's next frame, which nothing announces to a
            // client: a capture of its own (so that the one under test sees its first picture) looks until the
            // bright band at the top right is there.
            WaylandScreenCapture probe;
            ASSERT_TRUE(probe.open());
            probe.setOutputSize(width, height);
            ASSERT_TRUE(waitUntil([&] {
                auto grab = probe.grab(true);
                return grab.status == ScreenCapture::Grab::Status::picture
                    && grab.picture->y[std::size_t(80) * width + 1200] > 180;
            })) << "the painted window never reached the output";
            auto area = capture.open();
            ASSERT_TRUE(area);
            EXPECT_EQ(area->width, width);
            EXPECT_EQ(area->height, height);
            EXPECT_EQ(area->pointPixelScale, 1);
        }
        void TearDown() override
        {
            window.kill();
            window.waitForFinished();
        }

        QProcess window;
        WaylandScreenCapture capture;
    };

    TEST_F(WaylandScreenCaptureTest, PaintedPictureCapturedAndEncodedDecodesToIt)
    {
        capture.setOutputSize(width, height);
        auto grab = capture.grab(false);
        ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);

        auto encoder = H264Encoder::create(width, height, 6'000'000, 30);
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
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        const double quality = test::psnr(image.rgb, expectedRgb());
        std::printf("PSNR of the painted picture after screencopy, encoding and decoding: %.1f dB\n", quality);
        EXPECT_GE(quality, 30.0);
    }

    TEST_F(WaylandScreenCaptureTest, ScaledPictureHasTheOutputSize)
    {
        capture.setOutputSize(640, 360);
        auto grab = capture.grab(false);
        ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);
        EXPECT_EQ(grab.picture->width, 640);
        EXPECT_EQ(grab.picture->height, 360);
        // The yellow band at the top right is bright, the gradient's dark end at the bottom left is dark.
        const auto luma = [&](int x, int y) { return grab.picture->y[std::size_t(y) * 640 + std::size_t(x)]; };
        EXPECT_GT(luma(600, 40), 180);
        EXPECT_LT(luma(5, 340), 30);
    }

    TEST_F(WaylandScreenCaptureTest, StillScreenGivesNothingButAMovingPointerDoes)
    {
        capture.setOutputSize(width, height);
        ASSERT_EQ(capture.grab(false).status, ScreenCapture::Grab::Status::picture);
        // The pictures grabbed over a while, as the streamer's ticks would.
        auto picturesWithin = [&](std::chrono::milliseconds span) {
            int pictures = 0;
            waitUntil(
                [&] {
                    pictures += capture.grab(false).status == ScreenCapture::Grab::Status::picture;
                    return false;
                },
                span);
            return pictures;
        };
        // Until the window's first frames have all been drawn.
        for (int round = 0; round < 10 && picturesWithin(std::chrono::milliseconds(200)) > 0; ++round) { }
        // A copy that waits for damage: as long as nothing moves, nothing comes.
        EXPECT_EQ(picturesWithin(std::chrono::milliseconds(1000)), 0);
        // A key frame asked for comes from the last picture.
        EXPECT_EQ(capture.grab(true).status, ScreenCapture::Grab::Status::picture);

        WaylandEventService events;
        events.moveTo({ 700, 450 });
        ScreenCapture::Grab moved;
        EXPECT_TRUE(waitUntil([&] {
            moved = capture.grab(false);
            return moved.status == ScreenCapture::Grab::Status::picture;
        }));
        EXPECT_EQ(moved.pointerX, 700);
        EXPECT_EQ(moved.pointerY, 450);
    }

    TEST(WaylandScreenCaptureLostTest, NoCompositorToConnectTo)
    {
        const QByteArray saved = qgetenv("WAYLAND_DISPLAY");
        qputenv("WAYLAND_DISPLAY", "tessil-no-such-display");
        WaylandScreenCapture capture;
        auto area = capture.open();
        qputenv("WAYLAND_DISPLAY", saved);
        ASSERT_FALSE(area);
        EXPECT_EQ(area.error(), CaptureFailure::noDisplay);
    }

} // namespace
} // namespace tessil
