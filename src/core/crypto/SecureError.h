// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tessil {

enum class SecureError {
    // A frame length below the tag size or above the opener's maxFrame.
    badFrame,
    // Every message that does not open: wrong key, wrong nonce (reordered, replayed or dropped frames),
    // altered bytes. One value on purpose: callers never learn which check failed.
    authenticationFailed,
    // The next frame would need a nonce counter past 2^64 - 1; a nonce is never used twice.
    counterExhausted,
    // The plaintext does not fit a frame's 4-byte length together with its tag.
    plaintextTooLong,
    // The caller's output buffer is smaller than the sealed frame.
    bufferTooSmall,
    // An X25519 key that is not 32 bytes.
    badKeyLength,
    // The peer's public key gives no usable shared secret (a low-order point: the secret is all zeros).
    keyAgreementFailed,
    // OpenSSL failed for a reason of its own (out of memory, a provider missing, an input beyond its limits).
    cryptoFailure,
};

} // namespace tessil
