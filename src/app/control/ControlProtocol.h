// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"

#include <QByteArray>

#include <string>
#include <string_view>

// The control socket speaks lines of UTF-8. A request is "phones", "forget ID", "forget-all", "show",
// "pairing", "approve", "approve CODE", "deny" or "status".
// The answer to "phones" is one line "ID<TAB>NAME" per phone and then "end"; to "forget", "ok" or
// "unknown"; to "pairing", "request<TAB>NAME<TAB>CODE" or "none"; to "approve" and "deny", "ok", "none" (no
// request is pending) or "other-code" (the pending request shows another code); to "status",
// "status<TAB>JSON" (the status as one JSON object on one line) or "none" while the instance starts; to the others
// "ok"; to anything else "error". IDs, names and codes are percent-encoded on the wire (everything but letters, digits
// and -._~), so no tab or newline inside them can break a line.
namespace tessil::control {

constexpr std::size_t maxLine = 64 * 1024;

QByteArray encode(std::string_view field);
std::string decode(const QByteArray& field);

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(int descriptor);

} // namespace tessil::control

namespace tessil {

// Where this user's instance listens: $XDG_RUNTIME_DIR/tessil/control, or, when there is no runtime folder,
// tessil/control in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), which only this user or root may
// change. Makes the folder, mode 0700, when it is missing; refuses a folder that is not this user's own (a
// symbolic link included) and takes away any access others have to it. A path too long for a local socket is
// refused with its length.
Result<std::string, std::string> controlSocketPath();

} // namespace tessil
