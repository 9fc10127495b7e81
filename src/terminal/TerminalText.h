// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace tessil {

// A text from outside made safe to print on a terminal: control and format characters (Unicode
// categories Cc and Cf: escape sequences, newlines, bidirectional overrides) and the line and paragraph
// separators are dropped, and each byte that does not begin well-formed UTF-8 becomes U+FFFD, since a
// terminal that reads single bytes may take a stray 0x9B for the start of an escape sequence.
std::string terminalSafeText(std::string_view utf8);

// A name as it stands between typographic quotes on a terminal line: safe as above, its closing quote shown as an
// apostrophe and each run of white space as one space, so that the name cannot seem to end early and be followed
// by words of its own (such as a pairing code).
std::string terminalQuotableName(std::string_view utf8);

} // namespace tessil
