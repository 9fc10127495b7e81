// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"

#include <cstdint>
#include <optional>

namespace tessil {

enum class VideoPacketError {
    // A parameter set does not fit the packet's 2-byte length field.
    parameterSetTooLong,
};

// One encoded frame of the screen and where the pointer was, as the viewing phone receives it:
//   marker (1) | key flag | cursorX | cursorY | key frames only: SPS length, SPS, PPS length, PPS | avcc to the end
// Integers are big-endian. The packet carries no length of its own: the sealed frame around it does.
struct VideoPacket {
    // First byte of every packet; a JSON message always begins with '{', so the two never look alike.
    static constexpr std::uint8_t marker = 1;

    bool isKey = false;
    // Across the captured display: 0 at the left (top) edge, 65535 at or beyond the right (bottom) edge.
    std::uint16_t cursorX = 0;
    std::uint16_t cursorY = 0;
    // Key frames only: one NAL unit each, without start code or length prefix. Not written for other frames.
    Bytes sps;
    Bytes pps;
    // NAL units, each preceded by its length in 4 big-endian bytes.
    Bytes avcc;

    [[nodiscard]] Result<Bytes, VideoPacketError> encode() const;
    // Nothing for fewer than 6 bytes, a wrong marker or a parameter set cut short; never reads past the end.
    static std::optional<VideoPacket> fromBytes(ByteView bytes);

    friend bool operator==(const VideoPacket&, const VideoPacket&) = default;
};

} // namespace tessil
