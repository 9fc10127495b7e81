// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/crypto/SymmetricKey.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessil::test {

// Bytes from hexadecimal digits; spaces are skipped so vectors can be copied as printed.
inline Bytes hexBytes(std::string_view hex)
{
    // Accepts either letter case and throws on anything else, so a mistyped vector stops the test
    // instead of turning into wrong bytes.
    const auto digit = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint8_t>(c - 'A' + 10);
        throw std::invalid_argument("not a hex digit");
    };
    Bytes bytes;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    // Counted after the spaces are gone, so a space may even stand between the two digits of a
    // byte.
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits");
    // The first digit of a pair is the high half: "2c" gives 2 * 16 + 12 = 44. Empty text gives no
    // bytes.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digit(digits[i]) << 4 | digit(digits[i + 1])));
    return bytes;
}

// Writes two lowercase digits per byte without spaces, so text compared with the result must be
// lowercase too.
inline std::string hexString(ByteView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// A key of 32 equal bytes: distinct fills give distinct keys.
inline SymmetricKey filledKey(std::uint8_t fill)
{
    // Uninitialized until the fill on the next line sets every byte.
    std::array<std::uint8_t, SymmetricKey::size> bytes;
    bytes.fill(fill);
    return SymmetricKey(bytes);
}

} // namespace tessil::test
