// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/ScreenStreamer.h"

#include <memory>

namespace tessil {

// The screen streamer over the screencopy capture of the compositor WAYLAND_DISPLAY names, H.264 through FFmpeg.
std::unique_ptr<ScreenStreamer> makeWaylandScreenStreamer();

} // namespace tessil
