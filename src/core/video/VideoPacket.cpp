// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/video/VideoPacket.h"

#include <limits>

namespace tessil {

namespace {

    // Writes a packet into its byte layout and reads it back. encode() and fromBytes() must walk
    // the fields in the same order, since nothing in the bytes names them. The helpers above them
    // deal with big-endian integers and length-prefixed blocks. The header is the marker, the flag
    // and two 2-byte cursor values: 1 + 1 + 2 + 2 = 6.
    constexpr std::size_t headerSize = 6;

    void append(Bytes& out, ByteView bytes)
    {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }

    template <class T> void appendBigEndian(Bytes& out, T value)
    {
        std::uint8_t bytes[sizeof(T)];
        putBigEndian(bytes, value);
        append(out, bytes);
    }

    // A 2-byte length and that many bytes at `at`, which moves past them; nothing when the input ends first.
    std::optional<Bytes> readLengthPrefixed(ByteView bytes, std::size_t& at)
    {
        // `at` never passes the end, so this subtraction cannot wrap below zero.
        if (bytes.size() - at < 2)
            return std::nullopt;
        const std::size_t length = getBigEndian<std::uint16_t>(bytes.data() + at);
        at += 2;
        if (bytes.size() - at < length)
            return std::nullopt;
        Bytes out(
            bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        return out;
    }

} // namespace

Result<Bytes, VideoPacketError> VideoPacket::encode() const
{
    // Checked before anything is written, because the cast to 16 bits further down would cut a
    // longer size: 65536 would be written as 0.
    constexpr std::size_t maxParameterSet = std::numeric_limits<std::uint16_t>::max();
    if (isKey && (sps.size() > maxParameterSet || pps.size() > maxParameterSet))
        return fail(VideoPacketError::parameterSetTooLong);
    Bytes out;
    // The 4 stands for the two length fields. An SPS of 10 bytes, a PPS of 4 and 100 bytes of avcc
    // give 6 + 18 + 100 = 124, the exact final size.
    out.reserve(headerSize + (isKey ? 4 + sps.size() + pps.size() : 0) + avcc.size());
    out.push_back(marker);
    out.push_back(isKey ? 1 : 0);
    appendBigEndian(out, cursorX);
    appendBigEndian(out, cursorY);
    if (isKey) {
        appendBigEndian(out, static_cast<std::uint16_t>(sps.size()));
        append(out, sps);
        appendBigEndian(out, static_cast<std::uint16_t>(pps.size()));
        append(out, pps);
    }
    append(out, avcc);
    return out;
}

std::optional<VideoPacket> VideoPacket::fromBytes(ByteView bytes)
{
    if (bytes.size() < headerSize || bytes[0] != marker)
        return std::nullopt;
    VideoPacket packet;
    // The lowest bit alone decides; the other bits are ignored.
    packet.isKey = (bytes[1] & 1) != 0;
    packet.cursorX = getBigEndian<std::uint16_t>(bytes.data() + 2);
    packet.cursorY = getBigEndian<std::uint16_t>(bytes.data() + 4);
    std::size_t at = headerSize;
    if (packet.isKey) {
        auto sps = readLengthPrefixed(bytes, at);
        if (!sps)
            return std::nullopt;
        auto pps = readLengthPrefixed(bytes, at);
        if (!pps)
            return std::nullopt;
        packet.sps = std::move(*sps);
        packet.pps = std::move(*pps);
    }
    // Whatever is left, even nothing: an empty avcc is accepted here and refused by
    // VideoAssembler::sample.
    packet.avcc.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return packet;
}

} // namespace tessil
