// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/FastWire.h"

#include "core/crypto/ChaChaPoly.h"
#include "core/crypto/CounterNonce.h"

#include <openssl/crypto.h>

namespace tessil::FastWire {

// Turns a FastPacket into a datagram of fixed size and back: 12 header bytes, 9 of ciphertext and
// 16 of tag make 37. The receiver calls sid first to find the key, then open with that key. The
// counter in the header is also the nonce, so a sender must not use one twice under the same key.
static_assert(size == headerSize + FastPacket::size + ChaChaPoly::tagSize);

Bytes seal(const FastPacket& packet, std::uint32_t sid, std::uint64_t counter, const SymmetricKey& key)
{
    Bytes datagram(size);
    putBigEndian(datagram.data(), sid);
    putBigEndian(datagram.data() + 4, counter);
    const auto plaintext = packet.bytes();
    ChaChaPoly cipher(key, ChaChaPoly::Direction::seal);
    // A view into the datagram, so sid and counter must already be written: these exact bytes are
    // authenticated.
    const ByteView header(datagram.data(), headerSize);
    if (!cipher.seal(counterNonce(counter), header, plaintext, std::span(datagram).subspan(headerSize)))
        return {};
    return datagram;
}

std::optional<std::uint32_t> sid(ByteView datagram)
{
    if (datagram.size() != size)
        return std::nullopt;
    return getBigEndian<std::uint32_t>(datagram.data());
}

std::optional<std::pair<std::uint64_t, FastPacket>> open(ByteView datagram, const SymmetricKey& key)
{
    if (datagram.size() != size)
        return std::nullopt;
    const auto counter = getBigEndian<std::uint64_t>(datagram.data() + 4);
    std::array<std::uint8_t, FastPacket::size> plaintext;
    ChaChaPoly cipher(key, ChaChaPoly::Direction::open);
    if (!cipher.open(counterNonce(counter), datagram.first(headerSize), datagram.subspan(headerSize), plaintext))
        return std::nullopt;
    const auto packet = FastPacket::fromBytes(plaintext);
    // The decrypted copy is wiped before the kind is judged, so both ways out leave none on the
    // stack.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    if (!packet)
        return std::nullopt;
    return std::pair(counter, *packet);
}

} // namespace tessil::FastWire
