// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screen/VideoEncoder.h"

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tessil {

// H.264 through libavcodec's libx264: High profile, no B-frames, tuned for latency (no look-ahead, two threads
// each coding slices of the same frame), an average bitrate with a buffer of one frame, a key frame every 150
// frames and whenever asked. Each key frame carries the parameter sets; the coded data is NAL units with
// 4-byte lengths. Pictures are tagged BT.601, limited range.
class H264Encoder final : public VideoEncoder {
public:
    static constexpr int keyFrameInterval = 150;

    static Result<std::unique_ptr<VideoEncoder>, EncoderError> create(int width, int height, int bitrate, int fps);
    ~H264Encoder() override;

    void encode(const I420Picture& picture, bool forceKey, const FrameHandler& onFrame) override;

private:
    H264Encoder() = default;

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::int64_t m_pts = 0;
    // The latest parameter sets, for a key frame that came without its own.
    Bytes m_sps;
    Bytes m_pps;
};

// The text libavutil gives for one of its error codes.
std::string ffmpegErrorText(int code);

} // namespace tessil
