// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "core/crypto/OpenSslHandles.h"
#include "core/crypto/SecureError.h"
#include "core/crypto/SymmetricKey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessil {

// ChaCha20-Poly1305 (RFC 8439) in one direction with one key. The cipher context is keyed once; each
// message only sets its nonce, so sealing a small message costs little more than the cipher itself.
// Input and output must not overlap.
class ChaChaPoly {
public:
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    using Nonce = std::array<std::uint8_t, nonceSize>;
    enum class Direction {
        seal,
        open,
    };

    // A context that OpenSSL cannot create makes every later call fail with cryptoFailure.
    ChaChaPoly(const SymmetricKey& key, Direction direction);

    // Writes the ciphertext, as long as the plaintext, then the tag: out holds exactly
    // plaintext.size() + tagSize bytes. On failure out is zeroed, so nothing half-sealed can be sent.
    [[nodiscard]] Result<void, SecureError> seal(
        const Nonce& nonce, ByteView associatedData, ByteView plaintext, std::span<std::uint8_t> out);

    // sealed is the ciphertext followed by the tag; out holds exactly sealed.size() - tagSize bytes and
    // is zeroed unless the message authenticates.
    [[nodiscard]] Result<void, SecureError> open(
        const Nonce& nonce, ByteView associatedData, ByteView sealed, std::span<std::uint8_t> out);

private:
    CipherContextHandle m_context;
    Direction m_direction;
};

} // namespace tessil
