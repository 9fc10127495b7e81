// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ffmpeg/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <mutex>

namespace tessil {

namespace {

    constexpr std::uint8_t spsType = 7;
    constexpr std::uint8_t ppsType = 8;

    EncoderError errorFor(int code)
    {
        return { code, ffmpegErrorText(code) };
    }

    void copyPlane(std::uint8_t* to, int toStride, const Bytes& from, int width, int height)
    {
        for (int row = 0; row < height; ++row)
            std::memcpy(to + static_cast<std::ptrdiff_t>(row) * toStride,
                from.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width),
                static_cast<std::size_t>(width));
    }

} // namespace

std::string ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Result<std::unique_ptr<VideoEncoder>, EncoderError> H264Encoder::create(int width, int height, int bitrate, int fps)
{
    // libx264 reports its statistics at every close; only errors are worth a line on standard error.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return fail(EncoderError { AVERROR_ENCODER_NOT_FOUND, "libavcodec was built without libx264" });
    std::unique_ptr<H264Encoder> encoder(new H264Encoder);
    encoder->m_context = avcodec_alloc_context3(codec);
    encoder->m_frame = av_frame_alloc();
    encoder->m_packet = av_packet_alloc();
    if (!encoder->m_context || !encoder->m_frame || !encoder->m_packet)
        return fail(errorFor(AVERROR(ENOMEM)));

    AVCodecContext* context = encoder->m_context;
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = { 1, fps > 0 ? fps : 1 };
    context->framerate = { fps, 1 };
    context->bit_rate = bitrate;
    context->rc_max_rate = bitrate;
    context->rc_buffer_size = fps > 0 ? bitrate / fps : bitrate;
    context->gop_size = keyFrameInterval;
    context->max_b_frames = 0;
    context->thread_count = 2;
    context->thread_type = FF_THREAD_SLICE;
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_SMPTE170M;
    context->color_primaries = AVCOL_PRI_SMPTE170M;
    context->color_trc = AVCOL_TRC_SMPTE170M;

    AVDictionary* options = nullptr;
    // superfast is the fastest preset that keeps High profile's tools (ultrafast drops CABAC and 8x8 transforms).
    av_dict_set(&options, "preset", "superfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "profile", "high", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    // Lengths in front of the NAL units instead of start codes; the parameter sets repeat before each key frame.
    av_dict_set(&options, "x264-params", "annexb=0:repeat-headers=1", 0);
    const int opened = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return fail(errorFor(opened));

    AVFrame* frame = encoder->m_frame;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_SMPTE170M;
    if (const int allocated = av_frame_get_buffer(frame, 0); allocated < 0)
        return fail(errorFor(allocated));
    return std::unique_ptr<VideoEncoder>(std::move(encoder));
}

H264Encoder::~H264Encoder()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
}

void H264Encoder::encode(const I420Picture& picture, bool forceKey, const FrameHandler& onFrame)
{
    if (picture.width != m_context->width || picture.height != m_context->height)
        return;
    if (av_frame_make_writable(m_frame) < 0)
        return;
    copyPlane(m_frame->data[0], m_frame->linesize[0], picture.y, picture.width, picture.height);
    copyPlane(m_frame->data[1], m_frame->linesize[1], picture.u, picture.chromaWidth(), picture.chromaHeight());
    copyPlane(m_frame->data[2], m_frame->linesize[2], picture.v, picture.chromaWidth(), picture.chromaHeight());
    m_frame->pts = m_pts++;
    m_frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_frame->key_frame = forceKey ? 1 : 0;
    if (avcodec_send_frame(m_context, m_frame) < 0)
        return;

    // Without reordering or look-ahead each picture comes out at once, as one packet.
    while (avcodec_receive_packet(m_context, m_packet) == 0) {
        Frame frame;
        frame.isKey = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        const std::uint8_t* data = m_packet->data;
        const std::size_t size = static_cast<std::size_t>(m_packet->size);
        bool wellFormed = true;
        for (std::size_t at = 0; at < size;) {
            if (size - at < 4) {
                wellFormed = false;
                break;
            }
            const std::size_t length = getBigEndian<std::uint32_t>(data + at);
            if (length == 0 || size - at - 4 < length) {
                wellFormed = false;
                break;
            }
            const std::uint8_t* nal = data + at + 4;
            const std::uint8_t type = nal[0] & 0x1F;
            if (type == spsType)
                m_sps.assign(nal, nal + length);
            else if (type == ppsType)
                m_pps.assign(nal, nal + length);
            else
                frame.avcc.insert(frame.avcc.end(), data + at, nal + length);
            at += 4 + length;
        }
        av_packet_unref(m_packet);
        if (!wellFormed || frame.avcc.empty())
            continue;
        if (frame.isKey) {
            if (m_sps.empty() || m_pps.empty())
                continue;
            frame.sps = m_sps;
            frame.pps = m_pps;
        }
        onFrame(std::move(frame));
    }
}

} // namespace tessil
