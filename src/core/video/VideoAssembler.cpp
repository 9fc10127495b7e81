// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/video/VideoAssembler.h"

namespace tessil {

// Checks each packet against the stored format and pairs its coded data with that format. A key
// packet first replaces m_format from its own parameter sets, delta packets reuse it, and
// dimensions() reads the picture size from it.
Result<EncodedSample, AssemblyError> VideoAssembler::sample(const VideoPacket& packet)
{
    if (packet.isKey) {
        auto sps = readSequenceParameterSet(packet.sps);
        if (!sps || !checkPictureParameterSet(packet.pps, *sps))
            return fail(AssemblyError::badParameterSets);
        // A new object instead of a change in place, so samples already handed out keep the format
        // they were made with.
        m_format = std::make_shared<const VideoFormat>(VideoFormat {
            .sps = packet.sps,
            .pps = packet.pps,
            .width = sps->width,
            .height = sps->height,
        });
    }
    if (!m_format)
        return fail(AssemblyError::noFormat);
    if (packet.avcc.empty())
        return fail(AssemblyError::emptyFrame);
    return EncodedSample { .avcc = packet.avcc, .format = m_format, .isKey = packet.isKey };
}

VideoAssembler::Size VideoAssembler::dimensions() const
{
    if (!m_format)
        return {};
    return { static_cast<double>(m_format->width), static_cast<double>(m_format->height) };
}

} // namespace tessil
