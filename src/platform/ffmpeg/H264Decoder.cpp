// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ffmpeg/H264Decoder.h"

#include "platform/ffmpeg/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <libyuv/convert_argb.h>

#include <cstring>
#include <limits>

namespace tessil {

namespace {

    DecodeError errorFor(int code)
    {
        return { code, ffmpegErrorText(code) };
    }

    void copyPlane(Bytes& to, const std::uint8_t* from, int stride, int width, int height)
    {
        to.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int row = 0; row < height; ++row)
            std::memcpy(to.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width),
                from + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(width));
    }

} // namespace

Bytes avcDecoderConfiguration(const VideoFormat& format)
{
    constexpr std::size_t maxLength = std::numeric_limits<std::uint16_t>::max();
    if (format.sps.size() < 4 || format.pps.empty() || format.sps.size() > maxLength || format.pps.size() > maxLength)
        return {};
    Bytes record {
        1, // configurationVersion
        format.sps[1], // AVCProfileIndication
        format.sps[2], // profile_compatibility
        format.sps[3], // AVCLevelIndication
        0xFC | (VideoFormat::nalLengthSize - 1),
        0xE0 | 1, // one SPS
    };
    const auto append = [&record](const Bytes& set) {
        record.push_back(static_cast<std::uint8_t>(set.size() >> 8));
        record.push_back(static_cast<std::uint8_t>(set.size()));
        record.insert(record.end(), set.begin(), set.end());
    };
    append(format.sps);
    record.push_back(1); // one PPS
    append(format.pps);
    return record;
}

H264Decoder::H264Decoder()
    : m_frame(av_frame_alloc())
    , m_packet(av_packet_alloc())
{ }

H264Decoder::~H264Decoder()
{
    close();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
}

void H264Decoder::close()
{
    avcodec_free_context(&m_context);
    m_format = {};
}

Result<void, DecodeError> H264Decoder::open(const VideoFormat& format)
{
    close();
    if (format.width > maxWidth || std::int64_t { format.width } * format.height > maxPixels)
        return fail(DecodeError { AVERROR_INVALIDDATA,
            "the pictures are " + std::to_string(format.width) + "×" + std::to_string(format.height)
                + ", larger than a peek ever is" });
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return fail(DecodeError { AVERROR_DECODER_NOT_FOUND, "libavcodec has no H.264 decoder" });
    m_context = avcodec_alloc_context3(codec);
    const Bytes record = avcDecoderConfiguration(format);
    if (!m_context || record.empty())
        return fail(errorFor(m_context ? AVERROR_INVALIDDATA : AVERROR(ENOMEM)));
    m_context->extradata = static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_context->extradata)
        return fail(errorFor(AVERROR(ENOMEM)));
    std::memcpy(m_context->extradata, record.data(), record.size());
    m_context->extradata_size = static_cast<int>(record.size());
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_context->thread_count = 1;
    // Also for a stream whose pictures turn out larger than its parameter sets read.
    m_context->max_pixels = maxPixels;
    if (const int opened = avcodec_open2(m_context, codec, nullptr); opened < 0) {
        avcodec_free_context(&m_context);
        return fail(errorFor(opened));
    }
    m_format = format;
    return {};
}

Result<I420Picture, DecodeError> H264Decoder::decode(const EncodedSample& sample)
{
    if (!m_frame || !m_packet)
        return fail(errorFor(AVERROR(ENOMEM)));
    if (!sample.format)
        return fail(errorFor(AVERROR_INVALIDDATA));
    if (!m_context || !(m_format == *sample.format)) {
        if (auto opened = open(*sample.format); !opened)
            return fail(opened.error());
    }
    if (const int made = av_new_packet(m_packet, static_cast<int>(sample.avcc.size())); made < 0)
        return fail(errorFor(made));
    std::memcpy(m_packet->data, sample.avcc.data(), sample.avcc.size());
    if (sample.isKey)
        m_packet->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0)
        return fail(errorFor(sent));
    if (const int received = avcodec_receive_frame(m_context, m_frame); received < 0)
        return fail(errorFor(received));
    if (m_frame->format != AV_PIX_FMT_YUV420P && m_frame->format != AV_PIX_FMT_YUVJ420P) {
        av_frame_unref(m_frame);
        return fail(DecodeError { AVERROR_PATCHWELCOME, "the stream is not 8-bit 4:2:0" });
    }
    I420Picture picture;
    picture.width = m_frame->width;
    picture.height = m_frame->height;
    copyPlane(picture.y, m_frame->data[0], m_frame->linesize[0], picture.width, picture.height);
    copyPlane(picture.u, m_frame->data[1], m_frame->linesize[1], picture.chromaWidth(), picture.chromaHeight());
    copyPlane(picture.v, m_frame->data[2], m_frame->linesize[2], picture.chromaWidth(), picture.chromaHeight());
    av_frame_unref(m_frame);
    return picture;
}

RgbImage toRgb(const I420Picture& picture)
{
    RgbImage image { picture.width, picture.height, {} };
    image.rgb.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
    // libyuv names formats by their order in a little-endian word: "RAW" is R, G, B in memory.
    libyuv::I420ToRAW(picture.y.data(), picture.width, picture.u.data(), picture.chromaWidth(), picture.v.data(),
        picture.chromaWidth(), image.rgb.data(), picture.width * 3, picture.width, picture.height);
    return image;
}

} // namespace tessil
