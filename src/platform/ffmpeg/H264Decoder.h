// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "core/video/EncodedSample.h"
#include "screen/I420Picture.h"

#include <cstdint>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tessil {

struct DecodeError {
    int code = 0;
    std::string text;
};

// An RGB picture, 3 bytes a pixel in the order red, green, blue, rows packed.
struct RgbImage {
    int width = 0;
    int height = 0;
    Bytes rgb;
};

// Decodes the samples of one stream with libavcodec, one picture per sample, at once. A new format (a key frame
// with other parameter sets) starts a new decoder. Used from one thread at a time. A stream is refused when its
// pictures are larger than a peek ever is, so that a sender cannot make the decoder hold gigabytes.
class H264Decoder {
public:
    // The widest picture a peek asks for, and room for a tall desktop below it.
    static constexpr int maxWidth = 3840;
    static constexpr std::int64_t maxPixels = std::int64_t { maxWidth } * maxWidth * 2;

    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    [[nodiscard]] Result<I420Picture, DecodeError> decode(const EncodedSample& sample);

private:
    Result<void, DecodeError> open(const VideoFormat& format);
    void close();

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    VideoFormat m_format;
};

// BT.601 limited range to RGB.
RgbImage toRgb(const I420Picture& picture);

// The AVC decoder configuration record ("avcC") for a format: how a decoder learns the parameter sets and the
// 4-byte length of the NAL units. Empty when a parameter set is longer than its 2-byte length field.
Bytes avcDecoderConfiguration(const VideoFormat& format);

} // namespace tessil
