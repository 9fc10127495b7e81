// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "core/video/EncodedSample.h"
#include "core/video/H264ParameterSets.h"
#include "core/video/VideoFormat.h"
#include "core/video/VideoPacket.h"

#include <memory>

namespace tessil {

enum class AssemblyError {
    // No key packet with usable parameter sets has come since the start or the last reset.
    noFormat,
    // A key packet whose parameter sets are missing or unreadable; the previous format stays.
    badParameterSets,
    // The packet holds no coded data (a key packet still sets the format).
    emptyFrame,
};

// Turns the packets of a stream back into samples to decode. The format comes from the latest key packet whose
// parameter sets can be read; delta packets are refused until one has come. Not for two threads at once.
class VideoAssembler {
public:
    struct Size {
        double width = 0;
        double height = 0;

        friend bool operator==(const Size&, const Size&) = default;
    };

    [[nodiscard]] Result<EncodedSample, AssemblyError> sample(const VideoPacket& packet);

    // Null until a usable key packet has come, and after reset.
    std::shared_ptr<const VideoFormat> format() const { return m_format; }
    // The picture size of the format; (0, 0) without one.
    Size dimensions() const;
    // Delta packets are refused until the next key packet.
    void reset() { m_format.reset(); }

private:
    std::shared_ptr<const VideoFormat> m_format;
};

} // namespace tessil
