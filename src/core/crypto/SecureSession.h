// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "core/crypto/SecureError.h"
#include "core/crypto/SessionKeys.h"
#include "core/crypto/SymmetricKey.h"
#include "core/crypto/X25519KeyPair.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The handshake's two cryptographic operations: the phone's commitment to its public key, and the key
// schedule that turns the X25519 agreement into the session's keys and pairing code.
namespace tessil::SecureSession {

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> commitment(ByteView bytes);

// Both sides pass the same phonePub and hostPub, whichever side they are: the key order is fixed by role.
// peerPub is the other side's raw public key. Fails when any public key is not 32 bytes or the key
// agreement gives no usable secret.
[[nodiscard]] Result<SessionKeys, SecureError> deriveKeys(const X25519KeyPair& myKey, ByteView peerPub,
    ByteView phonePub, ByteView hostPub, std::string_view deviceID, std::string_view hostID,
    const std::optional<SymmetricKey>& longTermKey);

// The HKDF info: "tessil/3", a flag byte (1 with a long-term key), phonePub, hostPub, deviceID, 0x00, hostID.
Bytes keyScheduleInfo(
    ByteView phonePub, ByteView hostPub, std::string_view deviceID, std::string_view hostID, bool withLongTermKey);

// Four bytes of key schedule output, big-endian, modulo 1000000, as six digits.
std::string pairingCode(std::span<const std::uint8_t, 4> bytes);

} // namespace tessil::SecureSession
