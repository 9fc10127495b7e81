// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/pipewire/PipeWireTarget.h"
#include "server/ScreenStreamer.h"

#include <memory>

namespace tessil {

// The screen streamer over a PipeWire screen-cast stream, H.264 through FFmpeg; each run asks the source for its
// stream.
std::unique_ptr<ScreenStreamer> makePipeWireScreenStreamer(PipeWireTargetSource source);

} // namespace tessil
