// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>

namespace tessil {

// Raises the soft limit on open descriptors to the hard one: every connection takes one, and the usual soft limit
// of 1024 is far below what the system allows. False when it could not be raised.
bool raiseDescriptorLimit();

// How many more descriptors this process may open now, counted under /proc/self/fd; nothing when the limit is
// infinite or the count cannot be made.
std::optional<std::size_t> freeDescriptors();

} // namespace tessil
