// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/TerminalText.h"

#include <utf8proc.h>

namespace tessil {

std::string terminalSafeText(std::string_view utf8)
{
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    std::string result;
    result.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        utf8proc_int32_t scalar = 0;
        auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(utf8.size() - at), &scalar);
        if (length <= 0) {
            result += replacement;
            ++at;
            continue;
        }
        switch (utf8proc_category(scalar)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            break;
        default:
            result += utf8.substr(at, static_cast<std::size_t>(length));
        }
        at += static_cast<std::size_t>(length);
    }
    return result;
}

std::string terminalQuotableName(std::string_view utf8)
{
    const std::string safe = terminalSafeText(utf8);
    std::string name;
    bool inSpace = false;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(safe.data());
    for (std::size_t at = 0; at < safe.size();) {
        utf8proc_int32_t scalar = 0;
        auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(safe.size() - at), &scalar);
        // terminalSafeText leaves only well-formed text.
        const std::string_view piece(safe.data() + at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
        if (utf8proc_category(scalar) == UTF8PROC_CATEGORY_ZS || scalar == U'\t') {
            if (!inSpace)
                name += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        name += scalar == U'”' ? std::string_view("’") : piece;
    }
    return name;
}

} // namespace tessil
