// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "core/crypto/OpenSslHandles.h"
#include "core/crypto/SecureError.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessil {

// An X25519 (RFC 7748) key pair for one connection. The private key stays inside OpenSSL, which wipes
// it when the pair goes away; the public key is the 32-byte raw form that travels in the handshake.
class X25519KeyPair {
public:
    static constexpr std::size_t keySize = 32;
    using PublicKey = std::array<std::uint8_t, keySize>;

    // A fresh pair from OpenSSL's CSPRNG.
    [[nodiscard]] static Result<X25519KeyPair, SecureError> generate();
    // The pair of a known private key (32 raw bytes), for known-answer tests.
    [[nodiscard]] static Result<X25519KeyPair, SecureError> fromPrivateBytes(ByteView privateKey);

    const PublicKey& publicKey() const { return m_publicKey; }

    // The shared secret with a peer's raw public key. Fails for a key that is not 32 bytes and for a
    // low-order point, whose secret would be all zeros (RFC 7748 section 6.1). sharedSecret is zeroed
    // on failure.
    [[nodiscard]] Result<void, SecureError> agree(
        ByteView peerPublicKey, std::span<std::uint8_t, keySize> sharedSecret) const;

private:
    explicit X25519KeyPair(PKeyHandle key, const PublicKey& publicKey);
    static Result<X25519KeyPair, SecureError> fromKey(PKeyHandle key);

    PKeyHandle m_key;
    PublicKey m_publicKey;
};

} // namespace tessil
