// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/SecureSession.h"

#include "core/crypto/Hkdf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace tessil::SecureSession {

namespace {

    // Derives a connection's keys from an X25519 agreement. deriveKeys checks the key sizes,
    // computes the shared secret, builds the context bytes with keyScheduleInfo, runs HKDF once
    // and cuts its output into keys and a pairing code. Both sides must pass in the same IDs,
    // public keys and long-term key, since a difference in one of them gives unrelated output.
    constexpr std::string_view infoLabel = "tessil/3";
    constexpr std::size_t keyCount = 5;
    // Five 32-byte keys fill bytes 0 to 159, so the code's four bytes start at 160 and the output
    // is 164 bytes long.
    constexpr std::size_t codeOffset = keyCount * SymmetricKey::size;
    constexpr std::size_t outputSize = codeOffset + 4;

    // Wipes its bytes on leaving the scope, early error returns included. A plain memset there
    // could be optimised away.
    template <std::size_t size> struct WipedBytes {
        std::array<std::uint8_t, size> bytes {};
        ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    };

    // The index must be below keyCount; index 2 takes bytes 64 to 95.
    SymmetricKey keyAt(const std::array<std::uint8_t, outputSize>& output, std::size_t index)
    {
        return SymmetricKey(std::span(output).subspan(index * SymmetricKey::size).first<SymmetricKey::size>());
    }

} // namespace

std::array<std::uint8_t, 32> commitment(ByteView bytes)
{
    std::array<std::uint8_t, 32> digest;
    unsigned int size = 0;
    // SHA-256 fails only when OpenSSL itself is unusable (no default provider, no memory). A made-up
    // digest could match an attacker's commit, so there is nothing safe to return.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1
        || size != digest.size()) {
        ERR_print_errors_fp(stderr);
        std::fputs("SHA-256 is unavailable\n", stderr);
        std::abort();
    }
    return digest;
}

Bytes keyScheduleInfo(
    ByteView phonePub, ByteView hostPub, std::string_view deviceID, std::string_view hostID, bool withLongTermKey)
{
    // The size must match the writes below exactly, because put copies through a bare iterator
    // with no bounds check.
    Bytes info(infoLabel.size() + 1 + phonePub.size() + hostPub.size() + deviceID.size() + 1 + hostID.size());
    auto out = info.begin();
    const auto put = [&out](ByteView bytes) { out = std::copy(bytes.begin(), bytes.end(), out); };
    put(asBytes(infoLabel));
    *out++ = withLongTermKey ? 0x01 : 0x00;
    put(phonePub);
    put(hostPub);
    // The zero byte that follows separates the IDs: "ab" with "c" and "a" with "bc" give different
    // info.
    put(asBytes(deviceID));
    *out++ = 0x00;
    put(asBytes(hostID));
    return info;
}

std::string pairingCode(std::span<const std::uint8_t, 4> bytes)
{
    // Bytes 00 0F 42 41 are 1000001, which leaves 1 and prints as "000001"; the buffer holds six
    // digits and the terminator.
    const auto value = getBigEndian<std::uint32_t>(bytes.data()) % 1000000;
    char digits[7];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(value));
    return digits;
}

Result<SessionKeys, SecureError> deriveKeys(const X25519KeyPair& myKey, ByteView peerPub, ByteView phonePub,
    ByteView hostPub, std::string_view deviceID, std::string_view hostID,
    const std::optional<SymmetricKey>& longTermKey)
{
    // phonePub and hostPub are concatenated without lengths, so their size is what keeps the info
    // unambiguous.
    if (phonePub.size() != X25519KeyPair::keySize || hostPub.size() != X25519KeyPair::keySize)
        return fail(SecureError::badKeyLength);

    WipedBytes<X25519KeyPair::keySize> secret;
    if (auto agreed = myKey.agree(peerPub, secret.bytes); !agreed)
        return fail(agreed.error());

    static constexpr std::array<std::uint8_t, SymmetricKey::size> noKey {};
    const ByteView salt = longTermKey ? ByteView(longTermKey->bytes()) : ByteView(noKey);
    const Bytes info = keyScheduleInfo(phonePub, hostPub, deviceID, hostID, longTermKey.has_value());

    WipedBytes<outputSize> output;
    if (auto derived = hkdfSha256(salt, secret.bytes, info, output.bytes); !derived)
        return fail(derived.error());

    // The cutting order is part of the protocol: swapping two indexes on one side alone would
    // leave the peers with different keys.
    return SessionKeys {
        .phoneToHost = keyAt(output.bytes, 0),
        .hostToPhone = keyAt(output.bytes, 1),
        .udpPhoneToHost = keyAt(output.bytes, 2),
        .udpHostToPhone = keyAt(output.bytes, 3),
        .longTerm = keyAt(output.bytes, 4),
        .code = pairingCode(std::span(output.bytes).subspan<codeOffset, 4>()),
    };
}

} // namespace tessil::SecureSession
