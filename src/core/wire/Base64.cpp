// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/Base64.h"

#include <array>

namespace tessil {

namespace {

    // Converts through 24-bit groups: three bytes on one side, four digits of 6 bits on the other.
    // The encoder indexes the alphabet directly and the decoder uses a reverse table built from it
    // at compile time, so the two cannot disagree. Decoding stops at the first violation and drops
    // the bytes gathered so far.
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    // Outside the digit values 0 to 63. '=' maps to it too, which is how padding in the wrong
    // place is refused.
    constexpr std::uint8_t invalid = 0xFF;

    constexpr std::array<std::uint8_t, 256> decodingTable = [] {
        std::array<std::uint8_t, 256> table {};
        table.fill(invalid);
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
        return table;
    }();

} // namespace

std::string base64Encode(ByteView bytes)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += alphabet[group >> 18];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // The absent bytes stay zero: 0x41 alone gives the digits 16 and 16, so "QQ==".
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2)
            group |= bytes[i + 1] << 8;
        text += alphabet[group >> 18];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // A text that is not empty has at least four characters here, so the one before the last
    // exists.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;

    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // Only the last group may have fewer than four digits; in the others '=' is looked up and
        // refused.
        std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::uint8_t value = 0;
            if (j < digits) {
                value = decodingTable[static_cast<unsigned char>(text[i + j])];
                if (value == invalid)
                    return std::nullopt;
            }
            // Padding shifts in zeros, so the group is 24 bits wide whatever the number of digits.
            group = (group << 6) | value;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (digits > 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (digits > 3)
            bytes.push_back(static_cast<std::uint8_t>(group));
        // The bits after the last byte must be zero: "QQ==" is "A", "QR==" is not Base64.
        if ((digits == 2 && (group & 0xFFFF)) || (digits == 3 && (group & 0xFF)))
            return std::nullopt;
    }
    return bytes;
}

} // namespace tessil
