// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "core/crypto/ChaChaPoly.h"
#include "core/crypto/SecureError.h"
#include "core/crypto/SymmetricKey.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace tessil {

// Writes one direction of the sealed frame stream: a 4-byte big-endian length n, then the ChaCha20-Poly1305
// ciphertext and its 16-byte tag (n bytes together), no associated data. The nonce is the number of
// frames sealed before, so frames must be sent in the order they were sealed.
class FrameSealer {
public:
    static constexpr std::size_t lengthSize = 4;
    static constexpr std::size_t overhead = lengthSize + ChaChaPoly::tagSize;
    static constexpr std::size_t maxPlaintext = std::numeric_limits<std::uint32_t>::max() - ChaChaPoly::tagSize;

    explicit FrameSealer(const SymmetricKey& key);
    // Starts the numbering at counter instead of 0; a stream that starts anywhere else than 0 cannot be
    // opened by the peer, so this serves tests of the counter's end.
    FrameSealer(const SymmetricKey& key, std::uint64_t counter);

    static constexpr std::size_t frameSize(std::size_t plaintextSize) { return overhead + plaintextSize; }

    [[nodiscard]] Result<Bytes, SecureError> seal(ByteView plaintext);
    // Writes the frame to the front of out, which holds at least frameSize(plaintext.size()) bytes, and
    // returns its size. On failure nothing is counted and no part of a frame is left in out.
    [[nodiscard]] Result<std::size_t, SecureError> sealInto(ByteView plaintext, std::span<std::uint8_t> out);

    // The number of frames sealed so far, and the nonce of the next one.
    std::uint64_t counter() const { return m_counter; }

private:
    ChaChaPoly m_cipher;
    std::uint64_t m_counter;
};

} // namespace tessil
