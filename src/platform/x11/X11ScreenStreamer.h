// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/ScreenStreamer.h"

#include <memory>
#include <string>

namespace tessil {

// The screen peek of an X display: the primary monitor captured over XCB, encoded with libx264. An empty
// display name means the display DISPLAY names; each start connects anew.
std::unique_ptr<ScreenStreamer> makeX11ScreenStreamer(std::string displayName = {});

} // namespace tessil
