// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandScreenStreamer.h"

#include "platform/ffmpeg/H264Encoder.h"
#include "platform/wayland/WaylandScreenCapture.h"
#include "screen/LiveScreenStreamer.h"

namespace tessil {

// Wires capture and encoding together: the live streamer receives a factory for Wayland captures
// and the H.264 encoder's create function, rather than finished objects.
std::unique_ptr<ScreenStreamer> makeWaylandScreenStreamer()
{
    return std::make_unique<LiveScreenStreamer>(
        [] { return std::make_unique<WaylandScreenCapture>(); }, &H264Encoder::create);
}

} // namespace tessil
