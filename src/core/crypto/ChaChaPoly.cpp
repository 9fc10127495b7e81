// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/ChaChaPoly.h"

#include <algorithm>
#include <climits>

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace tessil {

namespace {

    // EVP_CipherUpdate takes an int length: longer inputs go through in pieces.
    constexpr std::size_t maxPiece = std::size_t(1) << 30;

    // A null out feeds in as associated data, which is authenticated but yields no output. Empty
    // input makes no call and succeeds.
    bool update(EVP_CIPHER_CTX* context, std::uint8_t* out, ByteView in)
    {
        while (!in.empty()) {
            const int piece = static_cast<int>(std::min(in.size(), maxPiece));
            int written = 0;
            if (EVP_CipherUpdate(context, out, &written, in.data(), piece) != 1)
                return false;
            if (out) {
                // A stream cipher gives one byte out for each byte in, so any other count is a
                // failure.
                if (written != piece)
                    return false;
                out += piece;
            }
            in = in.subspan(static_cast<std::size_t>(piece));
        }
        return true;
    }

    // Zeroes what may hold a partial result and drops OpenSSL's error queue, which is per thread and
    // would otherwise be read by the next unrelated caller that checks it.
    SecureError failure(SecureError error, std::span<std::uint8_t> out)
    {
        // Callers that have already trimmed out to the message's size get only that part zeroed;
        // on bufferTooSmall the whole of out is.
        if (!out.empty())
            OPENSSL_cleanse(out.data(), out.size());
        ERR_clear_error();
        return error;
    }

} // namespace

ChaChaPoly::ChaChaPoly(const SymmetricKey& key, Direction direction)
    : m_context(EVP_CIPHER_CTX_new())
    , m_direction(direction)
{
    // Sets cipher, key and direction but no nonce; seal and open supply that for each message.
    const int encrypt = direction == Direction::seal ? 1 : 0;
    if (m_context
        && EVP_CipherInit_ex(m_context.get(), EVP_chacha20_poly1305(), nullptr, key.bytes().data(), nullptr, encrypt)
            != 1) {
        // A null context is how seal and open learn that the setup failed.
        m_context.reset();
        ERR_clear_error();
    }
}

Result<void, SecureError> ChaChaPoly::seal(
    const Nonce& nonce, ByteView associatedData, ByteView plaintext, std::span<std::uint8_t> out)
{
    if (out.size() < plaintext.size() + tagSize)
        return fail(failure(SecureError::bufferTooSmall, out));
    // Bytes of a larger buffer past the message are left alone from here on, on failure too.
    out = out.first(plaintext.size() + tagSize);
    EVP_CIPHER_CTX* context = m_context.get();
    if (!context || m_direction != Direction::seal)
        return fail(failure(SecureError::cryptoFailure, out));

    int finalSize = 0;
    // Null cipher and key with -1 keep what the constructor set and change only the nonce. The
    // order is fixed: nonce, associated data, plaintext, final, and only then is there a tag to
    // fetch.
    if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce.data(), -1) != 1
        || !update(context, nullptr, associatedData) || !update(context, out.data(), plaintext)
        || EVP_CipherFinal_ex(context, out.data() + plaintext.size(), &finalSize) != 1 || finalSize != 0
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, tagSize, out.data() + plaintext.size()) != 1)
        return fail(failure(SecureError::cryptoFailure, out));
    return {};
}

Result<void, SecureError> ChaChaPoly::open(
    const Nonce& nonce, ByteView associatedData, ByteView sealed, std::span<std::uint8_t> out)
{
    // Even an empty message carries its tag, so 16 bytes is the shortest valid input and anything
    // less cannot authenticate.
    if (sealed.size() < tagSize)
        return fail(failure(SecureError::authenticationFailed, out));
    const ByteView ciphertext = sealed.first(sealed.size() - tagSize);
    // The control call takes a pointer to non-const data, so the tag is copied out of the
    // read-only input.
    std::array<std::uint8_t, tagSize> tag;
    std::copy(sealed.end() - tagSize, sealed.end(), tag.begin());
    if (out.size() < ciphertext.size())
        return fail(failure(SecureError::bufferTooSmall, out));
    out = out.first(ciphertext.size());
    EVP_CIPHER_CTX* context = m_context.get();
    if (!context || m_direction != Direction::open)
        return fail(failure(SecureError::cryptoFailure, out));

    if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce.data(), -1) != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, tagSize, tag.data()) != 1
        || !update(context, nullptr, associatedData) || !update(context, out.data(), ciphertext))
        return fail(failure(SecureError::cryptoFailure, out));
    int finalSize = 0;
    // The tag is compared only here. Until then out holds unauthenticated plaintext, so a mismatch
    // zeroes it, and has its own error apart from a fault in the cipher calls.
    if (EVP_CipherFinal_ex(context, out.data() + out.size(), &finalSize) != 1 || finalSize != 0)
        return fail(failure(SecureError::authenticationFailed, out));
    return {};
}

} // namespace tessil
