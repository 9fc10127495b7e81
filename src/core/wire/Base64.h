// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessil {

// Standard Base64 (RFC 4648 alphabet with '+' and '/'), padded with '=', no line breaks.
std::string base64Encode(ByteView bytes);

// The inverse, strict: the padded length, the alphabet, padding only at the end and unused bits zero.
// Anything else gives nothing, so each byte string has exactly one accepted spelling.
std::optional<Bytes> base64Decode(std::string_view text);

} // namespace tessil
