// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"

#include <string>
#include <string_view>
#include <sys/types.h>

// Files that later run or are read as this user (a program started at login, its desktop entry, the control
// socket's folder) must stay out of other users' reach: every folder from the root down to them, and the file
// itself, belongs to this user or root and no one else may write to it. A sticky folder open to all, such as
// /tmp, does not count as private: what is made in it may be cleared and then made again by anyone.
namespace tessil {

// Why another user could change or replace what is at path (links followed; the place they lead to is what
// counts), in plain words; empty when only this user or root can.
std::string whyOthersCanChange(const std::string& path);

// The folder with its links resolved, made (0755 at most, less by the umask) with any missing folders above it;
// refused unless only this user or root can change it.
Result<std::string, std::string> privateFolder(const std::string& folder);

// Writes bytes as the whole new content of path, in a private folder (made when missing): a new file renamed over
// whatever is there, so a link at path is replaced and never written through, and a failure leaves the old
// content. Answers the path written, its folder's links resolved.
Result<std::string, std::string> writePrivateFile(const std::string& path, std::string_view bytes, mode_t mode);

} // namespace tessil
