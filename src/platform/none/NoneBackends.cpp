// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/none/NoneBackends.h"

namespace tessil {

// Answers the two requests that carry a callback, before they return: a screen start fails, and an
// advertisement is declined with m_why as the reason.
void NoneScreenStreamer::start(int, std::function<void(StreamStart)> onStarted)
{
    if (onStarted)
        onStarted(StreamStart::failed);
}

void NoneServiceAdvertiser::advertise(
    const std::string&, const std::string&, std::uint16_t, std::function<void(const Status&)> onStatus)
{
    if (onStatus)
        onStatus({ .advertised = false, .name = {}, .reason = m_why });
}

} // namespace tessil
