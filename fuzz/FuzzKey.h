// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/SymmetricKey.h"

#include <array>

namespace tessil::fuzzing {

// The one key of the sealed-input targets. Their seeds (corpus/frame_opener, corpus/fast_wire) are
// sealed with it: change it and they stop getting past authentication.
inline SymmetricKey sealingKey()
{
    std::array<std::uint8_t, SymmetricKey::size> bytes;
    bytes.fill(0x42);
    return SymmetricKey(bytes);
}

} // namespace tessil::fuzzing
