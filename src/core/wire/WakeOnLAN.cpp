// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/WakeOnLAN.h"

#include <array>
#include <cstdint>

namespace tessil::WakeOnLAN {
namespace {

    // Builds the packet that wakes a computer from the text of its hardware address. magicPacket
    // cuts the text at its separators, readByte turns a piece into a value with the help of
    // hexDigit, and the accepted bytes are then repeated behind a run of 0xff.
    constexpr std::size_t addressLength = 6;
    constexpr std::size_t repetitions = 16;

    int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::optional<std::uint8_t> readByte(std::string_view piece)
    {
        if (piece.starts_with('+'))
            piece.remove_prefix(1);
        if (piece.empty())
            return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            int digit = hexDigit(c);
            if (digit < 0)
                return std::nullopt;
            // Leading zeros are allowed ("00ff"), so the value is checked as it grows, not the length.
            value = value * 16 + static_cast<unsigned>(digit);
            // At most 0xff * 16 + 15 = 4095 is reached before this check, so a long run of digits
            // cannot overflow.
            if (value > 0xff)
                return std::nullopt;
        }
        return static_cast<std::uint8_t>(value);
    }

} // namespace

std::optional<Bytes> magicPacket(std::string_view mac)
{
    std::array<std::uint8_t, addressLength> address {};
    std::size_t count = 0;
    while (!mac.empty()) {
        auto separator = mac.find_first_of(":-");
        auto piece = mac.substr(0, separator);
        // The last piece has no separator after it; npos + 1 would wrap to 0, remove nothing and
        // loop forever.
        mac.remove_prefix(separator == std::string_view::npos ? mac.size() : separator + 1);
        auto byte = readByte(piece);
        if (!byte)
            continue;
        // Tested only once a piece has proved to be a byte, so other text may still follow the
        // sixth; it also keeps the write below inside the array.
        if (count == addressLength)
            return std::nullopt;
        address[count++] = *byte;
    }
    if (count != addressLength)
        return std::nullopt;

    Bytes packet(addressLength, 0xff);
    // 6 * (1 + 16) = 102 bytes.
    packet.reserve(addressLength * (1 + repetitions));
    for (std::size_t i = 0; i < repetitions; ++i)
        packet.insert(packet.end(), address.begin(), address.end());
    return packet;
}

} // namespace tessil::WakeOnLAN
