// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/FrameOpener.h"

#include "core/crypto/CounterNonce.h"

#include <algorithm>
#include <limits>

namespace tessil {

namespace {

    constexpr std::size_t lengthSize = 4;
    constexpr std::size_t keptCapacity = 64 * 1024;

} // namespace

FrameOpener::FrameOpener(const SymmetricKey& key, std::uint32_t maxFrame)
    : FrameOpener(key, maxFrame, 0)
{ }

FrameOpener::FrameOpener(const SymmetricKey& key, std::uint32_t maxFrame, std::uint64_t counter)
    : m_cipher(key, ChaChaPoly::Direction::open)
    , m_counter(counter)
    , m_maxFrame(maxFrame)
{ }

Result<std::vector<Bytes>, SecureError> FrameOpener::append(ByteView bytes)
{
    if (m_failure)
        return fail(*m_failure);
    std::vector<Bytes> plaintexts;
    if (auto consumed = consume(bytes, plaintexts); !consumed) {
        m_failure = consumed.error();
        m_pending = Bytes();
        return fail(consumed.error());
    }
    return plaintexts;
}

// Frames that arrive whole are opened straight from the caller's bytes; only the unfinished start of a
// frame is copied, and only until its end arrives. Nothing is ever erased from the front of a buffer.
Result<void, SecureError> FrameOpener::consume(ByteView bytes, std::vector<Bytes>& plaintexts)
{
    // Moves bytes into m_pending until it holds wanted bytes; whether it does.
    const auto take = [&](std::size_t wanted) {
        const std::size_t count = std::min(wanted - std::min(wanted, m_pending.size()), bytes.size());
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
        bytes = bytes.subspan(count);
        return m_pending.size() >= wanted;
    };

    if (!m_pending.empty()) {
        if (!take(lengthSize))
            return {};
        const auto length = frameLength(m_pending.data());
        if (!length)
            return fail(length.error());
        m_pending.reserve(lengthSize + *length);
        if (!take(lengthSize + *length))
            return {};
        if (auto opened = open(ByteView(m_pending).subspan(lengthSize), plaintexts); !opened)
            return opened;
        m_pending.clear();
        // A large frame's buffer is not kept for the rest of the connection.
        if (m_pending.capacity() > keptCapacity)
            m_pending.shrink_to_fit();
    }

    while (bytes.size() >= lengthSize) {
        const auto length = frameLength(bytes.data());
        if (!length)
            return fail(length.error());
        if (bytes.size() - lengthSize < *length)
            break;
        if (auto opened = open(bytes.subspan(lengthSize, *length), plaintexts); !opened)
            return opened;
        bytes = bytes.subspan(lengthSize + *length);
    }
    m_pending.assign(bytes.begin(), bytes.end());
    return {};
}

Result<std::uint32_t, SecureError> FrameOpener::frameLength(const std::uint8_t* lengthBytes) const
{
    const auto length = getBigEndian<std::uint32_t>(lengthBytes);
    if (length < ChaChaPoly::tagSize || length > m_maxFrame)
        return fail(SecureError::badFrame);
    return length;
}

Result<void, SecureError> FrameOpener::open(ByteView body, std::vector<Bytes>& plaintexts)
{
    // The last counter value is never used, as by the sealer.
    if (m_counter == std::numeric_limits<std::uint64_t>::max())
        return fail(SecureError::counterExhausted);
    Bytes plaintext(body.size() - ChaChaPoly::tagSize);
    if (auto opened = m_cipher.open(counterNonce(m_counter), {}, body, plaintext); !opened)
        return opened;
    ++m_counter;
    plaintexts.push_back(std::move(plaintext));
    return {};
}

} // namespace tessil
