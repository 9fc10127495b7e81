// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessil {

// The 12-byte ChaCha20-Poly1305 nonce of frames and datagrams: four zero bytes, then the counter
// big-endian. The counter is never sent with a frame; both ends count.
constexpr std::array<std::uint8_t, 12> counterNonce(std::uint64_t counter)
{
    std::array<std::uint8_t, 12> nonce {};
    for (std::size_t i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * (7 - i)));
    return nonce;
}

} // namespace tessil
