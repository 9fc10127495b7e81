// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/SymmetricKey.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace tessil {

// Stores a 32-byte key and wipes it on destruction. The constructor takes a span of fixed length,
// so fromBytes must check the run-time length before narrowing its view, as first<size>() on a
// shorter one is undefined.
SymmetricKey::SymmetricKey(std::span<const std::uint8_t, size> bytes)
{
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
}

std::optional<SymmetricKey> SymmetricKey::fromBytes(ByteView bytes)
{
    if (bytes.size() != size)
        return std::nullopt;
    return SymmetricKey(bytes.first<size>());
}

SymmetricKey::~SymmetricKey()
{
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

bool operator==(const SymmetricKey& a, const SymmetricKey& b)
{
    return CRYPTO_memcmp(a.m_bytes.data(), b.m_bytes.data(), SymmetricKey::size) == 0;
}

} // namespace tessil
