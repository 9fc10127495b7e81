// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/FastPacket.h"

#include <cmath>

namespace tessil {

// Turns distances into 16-bit units and maps packets to nine bytes and back. bytes() and
// fromBytes() share fixed offsets, the kind at 0 and the four values at 1, 3, 5 and 7, so both
// must change together.
std::int16_t FastPacket::quantize(double value)
{
    constexpr double limit = 32767;
    // 0.3 becomes 2.4 and then 2; 5000 becomes 40000, which is clamped below because a cast out of
    // range is undefined.
    const double units = std::round(value * scale);
    // Written so that NaN, which fails every comparison, ends at the upper limit.
    if (units >= -limit && units < limit)
        return static_cast<std::int16_t>(units);
    return units <= -limit ? -32767 : 32767;
}

std::array<std::uint8_t, FastPacket::size> FastPacket::bytes() const
{
    std::array<std::uint8_t, size> out;
    out[0] = static_cast<std::uint8_t>(kind);
    putBigEndian(out.data() + 1, dx);
    putBigEndian(out.data() + 3, dy);
    putBigEndian(out.data() + 5, sx);
    putBigEndian(out.data() + 7, sy);
    return out;
}

std::optional<FastPacket> FastPacket::fromBytes(ByteView bytes)
{
    // The kinds run from 0 without gaps, so one comparison with the last refuses unknown ones
    // before the cast.
    if (bytes.size() != size || bytes[0] > static_cast<std::uint8_t>(Kind::ping))
        return std::nullopt;
    return FastPacket {
        .kind = static_cast<Kind>(bytes[0]),
        .dx = getBigEndian<std::int16_t>(bytes.data() + 1),
        .dy = getBigEndian<std::int16_t>(bytes.data() + 3),
        .sx = getBigEndian<std::int16_t>(bytes.data() + 5),
        .sy = getBigEndian<std::int16_t>(bytes.data() + 7),
    };
}

} // namespace tessil
