// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessil {

// Reading and replacing small files of this user's alone (folders 0700, files 0600) so that a reader never sees
// a part of a write: a crash, a full disk or a kill leaves the old contents or the new ones.

// The whole file; absent when there is none; an error naming the file and why it cannot be read.
Result<std::optional<std::string>, std::string> readWholeFile(const std::string& path);

// Where a write to path lands: the target of a symbolic link at path (a dotfile manager's link stays a link),
// else path itself.
std::string writeTarget(const std::string& path);

struct ReplaceOptions {
    // When not empty: the file's contents before the change are kept under this name, replaced in one step.
    std::string keepPreviousAs;
};

// Writes text to a temporary file beside path, syncs it, renames it over path and syncs the folder. Missing
// folders are made private; existing ones are left as they are. Nothing is changed when it fails.
Result<void, std::string> replaceFile(
    const std::string& path, std::string_view text, const ReplaceOptions& options = {});

} // namespace tessil
