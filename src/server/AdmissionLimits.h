// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/PromptCooldown.h"

#include <chrono>
#include <cstddef>

namespace tessil {

// What connections that are not admitted yet may take of this computer. A connection is unproven until its phone
// is admitted; the one whose phone the user is asked about (and whose key is then stored) is bounded by the
// question's own time instead, and is never closed to make room.
struct AdmissionLimits {
    // From acceptance to admission: the handshake and the first sealed frame. The time spent waiting for the
    // key store does not count.
    std::chrono::milliseconds deadline { 10000 };
    // Unproven connections at once, in all and from one source; past either the oldest are closed first.
    std::size_t total = 128;
    std::size_t perSource = 16;
    // Bytes that unproven connections hold, in all, in unfinished lines and frames; past it the oldest of those
    // holding any are closed first. Their first frame may be as large as any frame.
    std::size_t heldBytes = std::size_t(4) << 20;
    // Descriptors kept free for admitted phones, the control socket and the rest of the program: a new connection
    // that leaves fewer closes older unproven ones.
    std::size_t spareDescriptors = 32;
    PromptCooldown::Delays promptCooldown {};
};

} // namespace tessil
