// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "platform/desktop/StateFile.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// Where the host keeps what it records for itself, the user's settings, and the single file of older releases
// that held both.
struct HostStatePaths {
    std::string state = StateFile::defaultPath();
    std::string settings;
    std::string oldDefaults;

    static HostStatePaths standard();
};

struct OpenedHostState {
    std::unique_ptr<StateFile> state;
    // What the user should read once: a previous copy taken, a migration done.
    std::vector<std::string> notes;
    // The desktop portal's consent token of an older release, which belongs in the key store.
    std::optional<std::string> restoreToken;
};

enum class StateAccess {
    // Nothing is written, moved or made: an older release's file is read as it is.
    readOnly,
    // An older release's file is migrated once: its settings to the settings file (unless one exists), its state
    // to the state file, and it is renamed "<name>.migrated".
    write,
};

// The host's state, from its file, its previous copy, or an older release's file. The error names the file and
// what to do; nothing was changed then.
Result<OpenedHostState, std::string> openHostState(const HostStatePaths& paths, StateAccess access);

} // namespace tessil
