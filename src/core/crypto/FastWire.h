// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/crypto/SymmetricKey.h"
#include "core/wire/FastPacket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

// The low-latency datagram: sid (4 bytes), counter (8 bytes), then the sealed FastPacket (9 bytes of
// ciphertext and a 16-byte tag). The 12-byte header travels in clear, so the receiver can pick the key
// by sid before any cryptography, and is authenticated as associated data. Every fault gives nothing.
namespace tessil::FastWire {

constexpr std::size_t headerSize = 12;
constexpr std::size_t size = 37;

// Empty bytes if sealing fails.
Bytes seal(const FastPacket& packet, std::uint32_t sid, std::uint64_t counter, const SymmetricKey& key);

// The session id of a datagram of the right size, read without a key.
std::optional<std::uint32_t> sid(ByteView datagram);

// The counter and packet of a datagram that authenticates under key and holds a known kind. The
// counter is not judged here: replays are the receiver's to reject.
std::optional<std::pair<std::uint64_t, FastPacket>> open(ByteView datagram, const SymmetricKey& key);

} // namespace tessil::FastWire
