// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"
#include "core/video/VideoAssembler.h"
#include "input/EventService.h"
#include "platform/ffmpeg/H264Decoder.h"
#include "platform/ffmpeg/H264Encoder.h"
#include "screen/ScreenCapture.h"
#include "support/PictureQuality.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

// The cases every screen capture passes against a real display. A display takes part through a small adapter,
// which owns the display's side and the capture:
//   void open();                       readies the display, opens the capture and checks the area it gives
//   ScreenCapture& capture();
//   int width() const; int height() const;   the display's size in pixels
//   Bytes show(int phase);             shows a known picture (phase picks one where the display has several) and
//                                      gives it as RGB at the display's size
//   void expectPointerAtRest(const ScreenCapture::Grab&);   what the grab of a picture just shown says of the
//                                      pointer, where the display knows it
//   static constexpr Scaled scaled;    a smaller output size, and a bright and a dark place of the picture at it
//   Point movePointer();               moves the pointer, giving where a grab reports it
// and an INSTANTIATE_TYPED_TEST_SUITE_P(Name, ScreenCaptureTest, Adapter) in namespace tessil::test.

namespace tessil::test {

// A place of a picture whose luma must be above (bright) or below (dark) a level.
struct LumaProbe {
    int x = 0;
    int y = 0;
    int level = 0;
};

struct Scaled {
    int width = 0;
    int height = 0;
    LumaProbe bright;
    LumaProbe dark;
};

inline int lumaAt(const I420Picture& picture, int x, int y)
{
    return picture.y[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)];
}

// The picture as a phone shows it: decoded from the key frame the peek's encoder makes of it.
inline std::optional<RgbImage> throughTheCodec(const I420Picture& picture)
{
    auto encoder = H264Encoder::create(picture.width, picture.height, 6'000'000, 30);
    if (!encoder) {
        ADD_FAILURE() << "no encoder";
        return std::nullopt;
    }
    std::optional<VideoEncoder::Frame> frame;
    (*encoder)->encode(picture, true, [&frame](VideoEncoder::Frame made) { frame = std::move(made); });
    if (!frame) {
        ADD_FAILURE() << "the encoder gave no frame";
        return std::nullopt;
    }
    VideoAssembler assembler;
    auto sample = assembler.sample(
        { .isKey = true, .cursorX = 0, .cursorY = 0, .sps = frame->sps, .pps = frame->pps, .avcc = frame->avcc });
    if (!sample) {
        ADD_FAILURE() << "the frame does not assemble";
        return std::nullopt;
    }
    H264Decoder decoder;
    auto decoded = decoder.decode(*sample);
    if (!decoded) {
        ADD_FAILURE() << decoded.error().text;
        return std::nullopt;
    }
    return toRgb(*decoded);
}

template <class Display> class ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { display.open(); }

    // Grabs as the streamer's ticks do, for at least the span and the number of grabs; the pictures that came.
    int picturesWithin(std::chrono::milliseconds span, int grabs = 0)
    {
        int pictures = 0;
        int made = 0;
        const auto until = std::chrono::steady_clock::now() + span;
        waitUntil(
            [&] {
                pictures += display.capture().grab(false).status == ScreenCapture::Grab::Status::picture;
                return ++made >= grabs && std::chrono::steady_clock::now() >= until;
            },
            span + std::chrono::seconds(10));
        return pictures;
    }

    Display display;
};

TYPED_TEST_SUITE_P(ScreenCaptureTest);

TYPED_TEST_P(ScreenCaptureTest, PaintedPictureCapturedAndEncodedDecodesToIt)
{
    auto& capture = this->display.capture();
    const int width = this->display.width();
    const int height = this->display.height();
    capture.setOutputSize(width, height);
    const Bytes shown = this->display.show(0);
    const auto grab = capture.grab(false);
    ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);
    this->display.expectPointerAtRest(grab);

    const auto image = throughTheCodec(*grab.picture);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    const double quality = psnr(image->rgb, shown);
    std::printf("PSNR of the painted picture after capture, encoding and decoding: %.1f dB\n", quality);
    EXPECT_GE(quality, 30.0);
}

TYPED_TEST_P(ScreenCaptureTest, ScaledPictureHasTheOutputSize)
{
    auto& capture = this->display.capture();
    constexpr Scaled scaled = TypeParam::scaled;
    capture.setOutputSize(scaled.width, scaled.height);
    this->display.show(1);
    const auto grab = capture.grab(false);
    ASSERT_EQ(grab.status, ScreenCapture::Grab::Status::picture);
    EXPECT_EQ(grab.picture->width, scaled.width);
    EXPECT_EQ(grab.picture->height, scaled.height);
    EXPECT_GT(lumaAt(*grab.picture, scaled.bright.x, scaled.bright.y), scaled.bright.level);
    EXPECT_LT(lumaAt(*grab.picture, scaled.dark.x, scaled.dark.y), scaled.dark.level);
}

TYPED_TEST_P(ScreenCaptureTest, StillScreenGivesNothingButAMovingPointerDoes)
{
    auto& capture = this->display.capture();
    capture.setOutputSize(this->display.width(), this->display.height());
    this->display.show(2);
    ASSERT_EQ(capture.grab(false).status, ScreenCapture::Grab::Status::picture);
    // Until what the display still had to draw has come.
    for (int round = 0; round < 10 && this->picturesWithin(std::chrono::milliseconds(200)) > 0; ++round) { }
    // Past a whole second of grabs, when a capture that goes by damage also compares the screen itself.
    EXPECT_EQ(this->picturesWithin(std::chrono::milliseconds(1000), 40), 0);
    // A key frame asked for comes from the last picture.
    EXPECT_EQ(capture.grab(true).status, ScreenCapture::Grab::Status::picture);

    const Point expected = this->display.movePointer();
    ScreenCapture::Grab moved;
    EXPECT_TRUE(waitUntil([&] {
        moved = capture.grab(false);
        return moved.status == ScreenCapture::Grab::Status::picture;
    }));
    EXPECT_EQ(moved.pointerX, expected.x);
    EXPECT_EQ(moved.pointerY, expected.y);
}

REGISTER_TYPED_TEST_SUITE_P(ScreenCaptureTest, PaintedPictureCapturedAndEncodedDecodesToIt,
    ScaledPictureHasTheOutputSize, StillScreenGivesNothingButAMovingPointerDoes);

} // namespace tessil::test
