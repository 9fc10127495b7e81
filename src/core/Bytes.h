// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A view, not a copy: it is valid only while the text's own storage lives and stays unchanged in
// place.
inline ByteView asBytes(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

inline std::string_view asText(ByteView bytes)
{
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Copies, so the result outlives text.
inline Bytes toBytes(std::string_view text)
{
    auto view = asBytes(text);
    return { view.begin(), view.end() };
}

// Integers on the wire are big-endian.
template <class T> void putBigEndian(std::uint8_t* out, T value)
{
    // The highest byte goes first: for a 4-byte 0x01020304 the shifts are 24, 16, 8 and 0, giving
    // 01 02 03 04.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
}

// Reads sizeof(T) bytes without a bounds check, so the caller must have made sure they are there.
template <class T> T getBigEndian(const std::uint8_t* in)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = (value << 8) | in[i];
    return static_cast<T>(value);
}

} // namespace tessil
