// SPDX-License-Identifier: GPL-3.0-or-later
// Datagrams from anyone: the input goes to FastWire::sid, FastWire::open under a fixed key (the seeds
// are sealed with it) and FastPacket::fromBytes. What opens must seal again to the same bytes, and what
// decodes as a packet must encode to the same 9 bytes.
#include "core/crypto/FastWire.h"

#include "FuzzCheck.h"

#include "FuzzKey.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tessil::ByteView input(data, size);
    const tessil::SymmetricKey key = tessil::fuzzing::sealingKey();

    const auto sid = tessil::FastWire::sid(input);
    check(sid.has_value() == (size == tessil::FastWire::size));

    if (const auto opened = tessil::FastWire::open(input, key)) {
        check(sid.has_value());
        const tessil::Bytes sealed = tessil::FastWire::seal(opened->second, *sid, opened->first, key);
        check(std::equal(sealed.begin(), sealed.end(), input.begin(), input.end()));
    }

    if (const auto packet = tessil::FastPacket::fromBytes(input)) {
        const auto bytes = packet->bytes();
        check(std::equal(bytes.begin(), bytes.end(), input.begin(), input.end()));
    }
    return 0;
}
