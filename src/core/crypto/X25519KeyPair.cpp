// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/X25519KeyPair.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace tessil {

namespace {

    // Wraps OpenSSL's X25519 operations. generate and fromPrivateBytes each make a private key and
    // pass it to fromKey, which reads out the public half once and keeps it beside the handle.
    // agree combines that private key with a peer's public key and writes the secret into the
    // caller's buffer. OpenSSL failures go through failure, which empties the thread's error queue
    // so that later calls do not find stale entries.
    SecureError failure(SecureError error)
    {
        ERR_clear_error();
        return error;
    }

} // namespace

X25519KeyPair::X25519KeyPair(PKeyHandle key, const PublicKey& publicKey)
    : m_key(std::move(key))
    , m_publicKey(publicKey)
{ }

Result<X25519KeyPair, SecureError> X25519KeyPair::fromKey(PKeyHandle key)
{
    PublicKey publicKey;
    std::size_t size = publicKey.size();
    // A failed generation or import arrives here as a null key, so the callers do not check for
    // it. size goes in as the buffer's capacity and comes back as the length written.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &size) != 1 || size != keySize)
        return fail(failure(SecureError::cryptoFailure));
    return X25519KeyPair(std::move(key), publicKey);
}

Result<X25519KeyPair, SecureError> X25519KeyPair::generate()
{
    return fromKey(PKeyHandle(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")));
}

Result<X25519KeyPair, SecureError> X25519KeyPair::fromPrivateBytes(ByteView privateKey)
{
    if (privateKey.size() != keySize)
        return fail(SecureError::badKeyLength);
    return fromKey(
        PKeyHandle(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, privateKey.data(), privateKey.size())));
}

Result<void, SecureError> X25519KeyPair::agree(
    ByteView peerPublicKey, std::span<std::uint8_t, keySize> sharedSecret) const
{
    // Zeroing first covers the early returns below, which leave before anything is derived.
    std::fill(sharedSecret.begin(), sharedSecret.end(), 0);
    if (peerPublicKey.size() != keySize)
        return fail(SecureError::badKeyLength);

    const PKeyHandle peer(
        EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerPublicKey.data(), peerPublicKey.size()));
    // m_key is null in a pair that has been moved from; the context then stays null and the call
    // ends in cryptoFailure.
    const PKeyContextHandle context(m_key ? EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr) : nullptr);
    if (!peer || !context
        || EVP_PKEY_derive_init(context.get()) != 1
        // X25519 has no public-key check to run: any 32 bytes are a point; the low-order ones are
        // caught below.
        || EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 0) != 1)
        return fail(failure(SecureError::cryptoFailure));

    std::size_t size = sharedSecret.size();
    // OpenSSL refuses an all-zero secret itself; the second check keeps that true whatever the version.
    static constexpr std::array<std::uint8_t, keySize> zeros {};
    if (EVP_PKEY_derive(context.get(), sharedSecret.data(), &size) != 1 || size != keySize
        || CRYPTO_memcmp(sharedSecret.data(), zeros.data(), keySize) == 0) {
        OPENSSL_cleanse(sharedSecret.data(), sharedSecret.size());
        return fail(failure(SecureError::keyAgreementFailed));
    }
    return {};
}

} // namespace tessil
