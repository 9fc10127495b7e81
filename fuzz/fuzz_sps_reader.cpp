// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter sets arrive in key packets from the network. The first input byte splits the rest into a sequence
// and a picture parameter set; the sizes read must be ones a decoder can be given.
#include "core/video/H264ParameterSets.h"

#include "FuzzCheck.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const tessil::ByteView rest(data + 1, size - 1);
    const std::size_t split = std::min<std::size_t>(data[0], rest.size());
    const auto sps = rest.first(split);
    const auto pps = rest.subspan(split);

    auto unescaped = tessil::unescapeNalUnit(rest);
    check(unescaped.size() <= rest.size());

    auto read = tessil::readSequenceParameterSet(sps);
    if (!read)
        return 0;
    check(read->width > 0 && read->width <= 65536 && read->height > 0 && read->height <= 65536 && read->id <= 31);
    (void)tessil::checkPictureParameterSet(pps, *read);
    return 0;
}
