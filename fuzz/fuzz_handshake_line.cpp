// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes outside bytes as a handshake line. Whatever decodes must make one line that decodes the same.
#include "core/crypto/Handshake.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto record = tessil::Handshake::fromLine({ data, size });
    if (!record)
        return 0;
    auto line = record->line();
    if (!line || line->empty() || line->back() != '\n' || std::count(line->begin(), line->end(), '\n') != 1)
        std::abort();
    auto again = tessil::Handshake::fromLine(tessil::ByteView(*line).first(line->size() - 1));
    if (!again || *again != *record)
        std::abort();
    return 0;
}
