// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "screen/I420Picture.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessil {

// Why an encoder could not be made: the library's own code and text.
struct EncoderError {
    int code = 0;
    std::string text;

    friend bool operator==(const EncoderError&, const EncoderError&) = default;
};

// A real-time H.264 encoder for one picture size: no frame reordering and no look-ahead, so each frame leaves in
// capture order, handed to onFrame on the calling thread before encode returns. Used from one thread at a time.
class VideoEncoder {
public:
    struct Frame {
        bool isKey = false;
        // Key frames only: one NAL unit each, without start code or length.
        Bytes sps;
        Bytes pps;
        // The frame's other NAL units, each preceded by its length in 4 big-endian bytes.
        Bytes avcc;
    };

    virtual ~VideoEncoder() = default;

    using FrameHandler = std::function<void(Frame)>;

    // Encodes a picture of the encoder's size and calls onFrame zero times (the encoder dropped it) or once.
    // forceKey makes it a key frame.
    virtual void encode(const I420Picture& picture, bool forceKey, const FrameHandler& onFrame) = 0;
};

// Makes an encoder for width x height pixels at an average bitrate (bits per second) and frame rate.
using VideoEncoderFactory
    = std::function<Result<std::unique_ptr<VideoEncoder>, EncoderError>(int width, int height, int bitrate, int fps)>;

} // namespace tessil
