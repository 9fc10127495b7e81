// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyStore.h"

#include <memory>

namespace tessil {

// The Secret Service when one answers on the session bus (and this build has it), else private files in the
// user's data folder.
std::unique_ptr<KeyStore> makeKeyStore();

} // namespace tessil
