// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace tessil {

// Whether a phone's identifier prints as the bytes it is made of, so that two phones never show the same id
// and the id shown is the one that `forget` finds: well-formed UTF-8 without control, format, separator,
// private-use, unassigned or default-ignorable characters (a zero-width space, a bidirectional mark, a variation
// selector, a Hangul filler). Phones send an upper-case UUID, which passes.
bool printsAsItIs(std::string_view deviceID);

} // namespace tessil
