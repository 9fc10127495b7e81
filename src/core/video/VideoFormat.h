// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

namespace tessil {

// The format of an H.264 stream whose frames are NAL units with 4-byte lengths: its parameter sets and the
// picture size read from the sequence parameter set.
struct VideoFormat {
    static constexpr int nalLengthSize = 4;

    Bytes sps;
    Bytes pps;
    int width = 0;
    int height = 0;

    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

} // namespace tessil
