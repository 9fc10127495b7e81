// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/Text.h"

#include <utf8proc.h>

namespace tessil {
namespace {

    struct Unit {
        utf8proc_int32_t scalar; // -1: a byte that begins no well-formed sequence
        std::size_t length;
    };

    Unit decodeAt(std::string_view text, std::size_t at)
    {
        utf8proc_int32_t scalar = -1;
        // Reads at most the bytes left, and rejects overlong forms, surrogates and values past U+10FFFF.
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
            static_cast<utf8proc_ssize_t>(text.size() - at), &scalar);
        if (length <= 0)
            return { -1, 1 };
        return { scalar, static_cast<std::size_t>(length) };
    }

    // Calls visit(offset) at the first byte of every character, in order, until it returns false.
    template <class Visit> void forEachCharacterStart(std::string_view text, Visit&& visit)
    {
        utf8proc_int32_t previous = -1;
        // The break rules carry state along the text (regional indicators pair up from the start of their
        // run; an emoji ZWJ sequence is recognised across its extenders), so every boundary is asked in order.
        utf8proc_int32_t state = 0;
        for (std::size_t at = 0; at < text.size();) {
            Unit unit = decodeAt(text, at);
            bool starts
                = previous < 0 || unit.scalar < 0 || utf8proc_grapheme_break_stateful(previous, unit.scalar, &state);
            if (starts && !visit(at))
                return;
            if (unit.scalar < 0)
                state = 0;
            previous = unit.scalar;
            at += unit.length;
        }
    }

} // namespace

std::string firstCharacters(std::string_view utf8, std::size_t count)
{
    std::size_t seen = 0;
    std::size_t end = utf8.size();
    forEachCharacterStart(utf8, [&](std::size_t start) {
        if (seen == count) {
            end = start;
            return false;
        }
        ++seen;
        return true;
    });
    return std::string(utf8.substr(0, end));
}

std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    forEachCharacterStart(utf8, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

} // namespace tessil
