// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <optional>
#include <string_view>

namespace tessil::WakeOnLAN {

// The 102-byte magic packet for a hardware address written as hexadecimal bytes separated by ':' or '-'
// ("00:1a:2b:3c:4d:5e"), or nothing when the text does not hold exactly six such bytes. Pieces that are
// not a hexadecimal byte (an optional '+', then digits whose value is at most 0xff) are passed over, so
// text around the address is tolerated.
std::optional<Bytes> magicPacket(std::string_view mac);

} // namespace tessil::WakeOnLAN
