// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessil {

// A 256-bit key. Every copy wipes its bytes when it goes away; keys compare in constant time.
class SymmetricKey {
public:
    static constexpr std::size_t size = 32;

    explicit SymmetricKey(std::span<const std::uint8_t, size> bytes);
    // Nothing unless there are exactly 32 bytes.
    static std::optional<SymmetricKey> fromBytes(ByteView bytes);

    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey();

    std::span<const std::uint8_t, size> bytes() const { return m_bytes; }

    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

private:
    std::array<std::uint8_t, size> m_bytes;
};

} // namespace tessil
