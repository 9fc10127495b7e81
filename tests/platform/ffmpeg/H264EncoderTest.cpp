// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ffmpeg/H264Encoder.h"

#include "core/video/VideoAssembler.h"
#include "platform/ffmpeg/H264Decoder.h"
#include "support/PictureQuality.h"

extern "C" {
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Smooth ramps that move with `phase`, so that successive pictures differ a little, as a screen does.
    I420Picture pattern(int width, int height, int phase)
    {
        I420Picture picture;
        picture.resize(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.y[std::size_t(y) * std::size_t(width) + std::size_t(x)]
                    = std::uint8_t(16 + (x * 2 + y + phase * 4) % 220);
        for (int y = 0; y < picture.chromaHeight(); ++y)
            for (int x = 0; x < picture.chromaWidth(); ++x) {
                const auto at = std::size_t(y) * std::size_t(picture.chromaWidth()) + std::size_t(x);
                picture.u[at] = std::uint8_t(64 + (x + phase) % 128);
                picture.v[at] = std::uint8_t(64 + (y + phase) % 128);
            }
        return picture;
    }

    std::unique_ptr<VideoEncoder> makeEncoder(int width, int height)
    {
        auto encoder = H264Encoder::create(width, height, 6'000'000, 30);
        EXPECT_TRUE(encoder) << (encoder ? "" : encoder.error().text);
        return encoder ? std::move(*encoder) : nullptr;
    }

    std::optional<VideoEncoder::Frame> encodeOne(VideoEncoder& encoder, const I420Picture& picture, bool forceKey)
    {
        std::optional<VideoEncoder::Frame> got;
        int calls = 0;
        encoder.encode(picture, forceKey, [&](VideoEncoder::Frame frame) {
            got = std::move(frame);
            ++calls;
        });
        EXPECT_LE(calls, 1);
        return got;
    }

    VideoPacket packetOf(const VideoEncoder::Frame& frame)
    {
        return {
            .isKey = frame.isKey, .cursorX = 0, .cursorY = 0, .sps = frame.sps, .pps = frame.pps, .avcc = frame.avcc
        };
    }

    // Every NAL unit of the frame is inside the data and none is a parameter set.
    void expectLengthPrefixedSlices(const Bytes& avcc)
    {
        std::size_t at = 0;
        int units = 0;
        while (at + 4 <= avcc.size()) {
            const std::size_t length = getBigEndian<std::uint32_t>(avcc.data() + at);
            ASSERT_GT(length, 0U);
            ASSERT_LE(at + 4 + length, avcc.size());
            const int type = avcc[at + 4] & 0x1F;
            EXPECT_NE(type, 7);
            EXPECT_NE(type, 8);
            at += 4 + length;
            ++units;
        }
        EXPECT_EQ(at, avcc.size());
        EXPECT_GT(units, 0);
    }

    TEST(H264EncoderTest, KeyFramesCarryTheParameterSetsAndDecodeToTheRequestedSize)
    {
        const struct {
            int width;
            int height;
        } sizes[] = { { 1280, 800 }, { 1000, 562 }, { 642, 362 } };
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
            auto encoder = makeEncoder(size.width, size.height);
            ASSERT_TRUE(encoder);
            VideoAssembler assembler;
            H264Decoder decoder;
            for (int i = 0; i < 6; ++i) {
                SCOPED_TRACE(i);
                // The first frame and the fifth are forced; the others are not.
                const bool forced = i == 0 || i == 4;
                const auto source = pattern(size.width, size.height, i);
                auto frame = encodeOne(*encoder, source, forced);
                ASSERT_TRUE(frame);
                EXPECT_EQ(frame->isKey, forced);
                EXPECT_EQ(!frame->sps.empty() && !frame->pps.empty(), forced);
                expectLengthPrefixedSlices(frame->avcc);

                auto sample = assembler.sample(packetOf(*frame));
                ASSERT_TRUE(sample);
                EXPECT_EQ(assembler.dimensions(), (VideoAssembler::Size { double(size.width), double(size.height) }));
                auto picture = decoder.decode(*sample);
                ASSERT_TRUE(picture) << picture.error().text;
                ASSERT_EQ(picture->width, size.width);
                ASSERT_EQ(picture->height, size.height);
                EXPECT_GT(test::psnr(picture->y, source.y), 30.0);
                EXPECT_GT(test::psnr(picture->u, source.u), 30.0);
            }
        }
    }

    TEST(H264EncoderTest, KeyFrameWithATruncatedPictureParameterSetIsRefused)
    {
        auto encoder = makeEncoder(320, 240);
        ASSERT_TRUE(encoder);
        auto frame = encodeOne(*encoder, pattern(320, 240, 0), true);
        ASSERT_TRUE(frame && frame->isKey);
        auto packet = packetOf(*frame);
        VideoAssembler assembler;
        ASSERT_TRUE(assembler.sample(packet));
        packet.pps.resize(packet.pps.size() / 2);
        EXPECT_EQ(assembler.sample(packet), fail(AssemblyError::badParameterSets));
        EXPECT_EQ(assembler.dimensions(), (VideoAssembler::Size { 320, 240 }));
    }

    TEST(H264EncoderTest, TheDecoderRefusesPicturesWiderThanAPeekEverIs)
    {
        for (const int width : { H264Decoder::maxWidth, H264Decoder::maxWidth + 2 }) {
            SCOPED_TRACE(width);
            auto encoder = makeEncoder(width, 16);
            ASSERT_TRUE(encoder);
            auto frame = encodeOne(*encoder, pattern(width, 16, 0), true);
            ASSERT_TRUE(frame);
            VideoAssembler assembler;
            auto sample = assembler.sample(packetOf(*frame));
            ASSERT_TRUE(sample);
            H264Decoder decoder;
            auto picture = decoder.decode(*sample);
            if (width <= H264Decoder::maxWidth) {
                ASSERT_TRUE(picture) << picture.error().text;
                EXPECT_EQ(picture->width, width);
            } else {
                ASSERT_FALSE(picture);
                EXPECT_EQ(picture.error().text, "the pictures are 3842×16, larger than a peek ever is");
            }
        }
    }

    TEST(H264EncoderTest, AnEncoderThatCannotOpenGivesTheLibrarysError)
    {
        for (const auto& [width, height] : { std::pair { 0, 240 }, std::pair { 320, -2 } }) {
            auto encoder = H264Encoder::create(width, height, 6'000'000, 30);
            ASSERT_FALSE(encoder);
            EXPECT_EQ(encoder.error().code, AVERROR(EINVAL));
            EXPECT_EQ(encoder.error().text, "Invalid argument");
        }
    }

    TEST(H264EncoderTest, AvcConfigurationRecordNamesTheParameterSets)
    {
        const VideoFormat format { .sps = { 0x67, 0x64, 0x00, 0x1f }, .pps = { 0x68, 0xeb }, .width = 2, .height = 2 };
        EXPECT_EQ(avcDecoderConfiguration(format),
            (Bytes { 1, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0, 4, 0x67, 0x64, 0x00, 0x1f, 1, 0, 2, 0x68, 0xeb }));
    }

} // namespace
} // namespace tessil
