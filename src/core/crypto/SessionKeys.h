// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/SymmetricKey.h"

#include <string>

namespace tessil {

// The keys of one connection, in the order they are cut from the key schedule. Each key wipes itself.
struct SessionKeys {
    SymmetricKey phoneToHost;
    SymmetricKey hostToPhone;
    SymmetricKey udpPhoneToHost;
    SymmetricKey udpHostToPhone;
    // Stored at a first pairing; the salt of every later derivation with that phone.
    SymmetricKey longTerm;
    // Six decimal digits, shown on both screens while pairing.
    std::string code;
};

} // namespace tessil
