// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessil {

// A character here is an extended grapheme cluster: a flag, an emoji joined with ZWJ, a letter with its
// combining marks or CR LF each count as one.
//
// Texts from outside may be invalid UTF-8. Every byte that does not begin a well-formed sequence
// (a stray continuation byte, an overlong form, a surrogate, a sequence cut short) counts as one
// character on its own and is kept as it is, so a cut text is always a prefix of the original.

// The longest prefix of `utf8` that holds at most `count` characters; never splits a character.
std::string firstCharacters(std::string_view utf8, std::size_t count);

std::size_t characterCount(std::string_view utf8);

} // namespace tessil
