// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pipewire/PipeWireScreenStreamer.h"

#include "platform/ffmpeg/H264Encoder.h"
#include "platform/pipewire/PipeWireScreenCapture.h"
#include "screen/LiveScreenStreamer.h"

namespace tessil {

std::unique_ptr<ScreenStreamer> makePipeWireScreenStreamer(PipeWireTargetSource source)
{
    return std::make_unique<LiveScreenStreamer>(
        [source = std::move(source)] { return std::make_unique<PipeWireScreenCapture>(source); }, &H264Encoder::create);
}

} // namespace tessil
