// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes outside bytes as a message. Whatever decodes must encode again and decode to the same message.
#include "core/wire/Wire.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto message = tessil::Wire::decode({ data, size });
    if (!message)
        return 0;
    auto bytes = tessil::Wire::encode(*message);
    if (!bytes)
        std::abort();
    auto again = tessil::Wire::decode(*bytes);
    if (!again || *again != *message)
        std::abort();
    return 0;
}
