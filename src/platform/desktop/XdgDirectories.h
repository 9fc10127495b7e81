// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessil {

// The user's base folders of the XDG rules: the variable when it holds an absolute path (relative values are
// to be ignored), else the default below the home folder ($HOME, else the password database's).
std::string xdgConfigHome(); // $XDG_CONFIG_HOME, else ~/.config
std::string xdgDataHome(); // $XDG_DATA_HOME, else ~/.local/share
std::string xdgStateHome(); // $XDG_STATE_HOME, else ~/.local/state
std::string xdgCacheHome(); // $XDG_CACHE_HOME, else ~/.cache

} // namespace tessil
