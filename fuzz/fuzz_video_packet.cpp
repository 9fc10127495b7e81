// SPDX-License-Identifier: GPL-3.0-or-later
// Video packets come from the network to the viewing side: each input is read as a packet, and what reads is
// written again and must read back the same, then goes through an assembler that keeps its format between
// inputs of one run, as a viewer's does between packets.
#include "core/video/VideoAssembler.h"
#include "core/video/VideoPacket.h"

#include "FuzzCheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static tessil::VideoAssembler assembler;
    const tessil::ByteView input(data, size);
    auto packet = tessil::VideoPacket::fromBytes(input);
    if (!packet) {
        check(size < 6 || data[0] != tessil::VideoPacket::marker || (data[1] & 1) != 0);
        return 0;
    }
    auto bytes = packet->encode();
    check(bytes.has_value());
    // Everything but the flag byte's unused bits is written back as it came.
    check(bytes->size() == size && (*bytes)[1] == (data[1] & 1));
    check(std::equal(bytes->begin() + 2, bytes->end(), data + 2) && (*bytes)[0] == data[0]);
    check(tessil::VideoPacket::fromBytes(*bytes) == packet);

    const auto before = assembler.format();
    auto sample = assembler.sample(*packet);
    if (sample) {
        check(sample->avcc == packet->avcc && sample->format == assembler.format());
        check(sample->format->width > 0 && sample->format->height > 0);
    } else if (sample.error() == tessil::AssemblyError::badParameterSets || !packet->isKey) {
        check(assembler.format() == before);
    }
    if (size % 7 == 0)
        assembler.reset();
    return 0;
}
