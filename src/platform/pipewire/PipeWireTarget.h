// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "platform/desktop/UniqueFd.h"
#include "screen/ScreenCapture.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tessil {

// The PipeWire stream that shows the screen, as a screen-cast session hands it out.
struct PipeWireTarget {
    // The connection to the daemon that carries the stream (the descriptor a portal's OpenPipeWireRemote gives);
    // an invalid one means the daemon of this session, found the usual way (PIPEWIRE_REMOTE, XDG_RUNTIME_DIR).
    UniqueFd remote;
    // The stream's node.
    std::uint32_t node = 0;
    // Where the stream's picture lies in the desktop's coordinates.
    CaptureArea area;
};

// Gives the stream for one capture run, or why there is none.
using PipeWireTargetSource = std::function<Result<PipeWireTarget, std::string>()>;

} // namespace tessil
