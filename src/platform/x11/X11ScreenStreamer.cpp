// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11ScreenStreamer.h"

#include "platform/ffmpeg/H264Encoder.h"
#include "platform/x11/X11ScreenCapture.h"
#include "screen/LiveScreenStreamer.h"

namespace tessil {

// Builds a live streamer from a capture factory and an encoder factory; the first keeps its own
// copy of the name, so it can be called repeatedly.
std::unique_ptr<ScreenStreamer> makeX11ScreenStreamer(std::string displayName)
{
    return std::make_unique<LiveScreenStreamer>(
        [displayName = std::move(displayName)] { return std::make_unique<X11ScreenCapture>(displayName); },
        &H264Encoder::create);
}

} // namespace tessil
