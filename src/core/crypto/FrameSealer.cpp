// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/FrameSealer.h"

#include "core/crypto/CounterNonce.h"

#include <openssl/crypto.h>

namespace tessil {

// Seals plaintexts into length-prefixed frames under a running counter that serves as the nonce.
// seal allocates a frame of the right size and hands it to sealInto, which does the work and moves
// the counter only on success.
FrameSealer::FrameSealer(const SymmetricKey& key)
    : FrameSealer(key, 0)
{ }

FrameSealer::FrameSealer(const SymmetricKey& key, std::uint64_t counter)
    : m_cipher(key, ChaChaPoly::Direction::seal)
    , m_counter(counter)
{ }

Result<Bytes, SecureError> FrameSealer::seal(ByteView plaintext)
{
    if (plaintext.size() > maxPlaintext)
        return fail(SecureError::plaintextTooLong);
    Bytes frame(frameSize(plaintext.size()));
    if (auto sealed = sealInto(plaintext, frame); !sealed)
        return fail(sealed.error());
    return frame;
}

Result<std::size_t, SecureError> FrameSealer::sealInto(ByteView plaintext, std::span<std::uint8_t> out)
{
    if (plaintext.size() > maxPlaintext)
        return fail(SecureError::plaintextTooLong);
    const std::size_t size = frameSize(plaintext.size());
    if (out.size() < size)
        return fail(SecureError::bufferTooSmall);
    // The last counter value is never used: counting past it would have to wrap to a used nonce.
    if (m_counter == std::numeric_limits<std::uint64_t>::max())
        return fail(SecureError::counterExhausted);
    // The length leaves out its own 4 bytes: 5 bytes of plaintext make a 25-byte frame that
    // announces 21.
    putBigEndian(out.data(), static_cast<std::uint32_t>(size - lengthSize));
    if (auto sealed = m_cipher.seal(counterNonce(m_counter), {}, plaintext, out.subspan(lengthSize, size - lengthSize));
        !sealed) {
        // The cipher zeroes only its own part of out, so the length written before it is cleared
        // here.
        OPENSSL_cleanse(out.data(), lengthSize);
        return fail(sealed.error());
    }
    // A failed call must not count, or the peer's numbering would no longer match.
    ++m_counter;
    return size;
}

} // namespace tessil
