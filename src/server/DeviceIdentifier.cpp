// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/DeviceIdentifier.h"

#include <utf8proc.h>

namespace tessil {

bool printsAsItIs(std::string_view deviceID)
{
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(deviceID.data());
    std::size_t at = 0;
    while (at < deviceID.size()) {
        utf8proc_int32_t scalar = 0;
        const auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(deviceID.size() - at), &scalar);
        // A terminal shows a byte that begins no well-formed sequence as U+FFFD, whatever the byte.
        if (length <= 0)
            return false;
        const utf8proc_property_t* property = utf8proc_get_property(scalar);
        if (property->ignorable)
            return false;
        switch (property->category) {
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            break;
        }
        // The blank braille pattern is a symbol that draws nothing.
        if (scalar == 0x2800)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

} // namespace tessil
