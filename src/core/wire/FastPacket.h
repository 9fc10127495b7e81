// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessil {

// The 9-byte plaintext of a datagram: pointer motion and scrolling in eighths of a point or pixel, or a
// ping. Fields are big-endian two's complement.
struct FastPacket {
    enum class Kind : std::uint8_t {
        motion = 0,
        ping = 1,
    };

    static constexpr double scale = 8.0;
    static constexpr std::size_t size = 9;

    Kind kind = Kind::motion;
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    std::int16_t sx = 0;
    std::int16_t sy = 0;

    // A distance in points or pixels in packet units: times 8, halves rounded away from zero, clamped to
    // ±32767 (not -32768, so the range is symmetric); NaN gives 32767.
    static std::int16_t quantize(double value);

    std::array<std::uint8_t, size> bytes() const;
    // Nothing unless there are exactly 9 bytes and the kind is known.
    static std::optional<FastPacket> fromBytes(ByteView bytes);

    friend bool operator==(const FastPacket&, const FastPacket&) = default;
};

} // namespace tessil
