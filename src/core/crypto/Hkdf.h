// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "core/crypto/SecureError.h"

#include <cstdint>
#include <span>

namespace tessil {

// HKDF with SHA-256 (RFC 5869), extract then expand, filling all of out (at most 255 * 32 bytes). An
// empty salt stands for 32 zero bytes, as the RFC says. On failure out is zeroed.
[[nodiscard]] Result<void, SecureError> hkdfSha256(
    ByteView salt, ByteView inputKeyMaterial, ByteView info, std::span<std::uint8_t> out);

} // namespace tessil
