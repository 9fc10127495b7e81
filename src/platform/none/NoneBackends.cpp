// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/none/NoneBackends.h"

namespace tessil {

std::string NoneDatagramReceiver::whyUnavailable() const
{
    return "low-latency datagrams are not available in this build";
}

std::string NoneInputQueue::whyUnavailable() const
{
    return "input injection is not available in this build";
}

std::string NoneEventService::whyUnavailable()
{
    return "input injection is not available in this build";
}

std::string NoneKeyMapSource::whyUnavailable() const
{
    return "the keyboard layout cannot be read in this build";
}

std::string NoneNowPlayingProbe::whyUnavailable() const
{
    return "following media players is not available in this build";
}

void NoneScreenStreamer::start(int, std::function<void(StreamStart)> onStarted)
{
    if (onStarted)
        onStarted(StreamStart::failed);
}

std::string NoneScreenStreamer::whyUnavailable() const
{
    return "screen sharing is not available in this build";
}

std::string NoneRunningApps::whyUnavailable() const
{
    return "the list of running applications is not available in this build";
}

NoneClipboard::NoneClipboard()
    : m_why("the clipboard is not available in this build")
{ }

std::string NoneTrustProvider::whyUntrusted()
{
    return "input injection is not available in this build";
}

} // namespace tessil
