// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "core/crypto/ChaChaPoly.h"
#include "core/crypto/SecureError.h"
#include "core/crypto/SymmetricKey.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessil {

// Reads one direction of the sealed frame stream that FrameSealer writes, however its bytes are split.
// The nonce is the number of frames opened before, so a frame that is reordered, replayed, dropped or
// altered does not authenticate. After a failure the opener fails every later call the same way: the
// stream cannot be trusted past it.
class FrameOpener {
public:
    FrameOpener(const SymmetricKey& key, std::uint32_t maxFrame);
    // Starts the numbering at counter instead of 0, for tests of the counter's end.
    FrameOpener(const SymmetricKey& key, std::uint32_t maxFrame, std::uint64_t counter);

    // The plaintexts of the frames completed by these bytes, oldest first. A frame length below 16 or
    // above maxFrame fails with badFrame as soon as its 4 bytes are in, before the body is waited for.
    // When a frame fails, the plaintexts opened before it in the same call are not handed out.
    [[nodiscard]] Result<std::vector<Bytes>, SecureError> append(ByteView bytes);

    // The largest frame length (ciphertext and tag) accepted.
    std::uint32_t maxFrame() const { return m_maxFrame; }
    // The number of frames opened so far, and the nonce of the next one.
    std::uint64_t counter() const { return m_counter; }
    // The bytes of an unfinished frame held now.
    std::size_t held() const { return m_pending.size(); }

private:
    Result<std::uint32_t, SecureError> frameLength(const std::uint8_t* lengthBytes) const;
    Result<void, SecureError> open(ByteView body, std::vector<Bytes>& plaintexts);
    Result<void, SecureError> consume(ByteView bytes, std::vector<Bytes>& plaintexts);

    ChaChaPoly m_cipher;
    std::uint64_t m_counter;
    std::uint32_t m_maxFrame;
    // The start of a frame whose end has not arrived yet; never a whole frame.
    Bytes m_pending;
    std::optional<SecureError> m_failure;
};

} // namespace tessil
