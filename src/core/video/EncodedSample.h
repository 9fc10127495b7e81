// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/video/VideoFormat.h"

#include <memory>

namespace tessil {

// One frame ready to decode: its NAL units with 4-byte lengths, as the encoder made them, and the format they
// decode with. It has no timestamp: a viewer shows it as soon as it is decoded.
struct EncodedSample {
    Bytes avcc;
    std::shared_ptr<const VideoFormat> format;
    bool isKey = false;
};

} // namespace tessil
