// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tessil {

// An enumeration whose every case travels as a text equal to its name. A specialisation lists the
// texts in declaration order; the cases must be numbered 0, 1, 2, … in that order.
template <class E> struct EnumTexts;

template <class E> constexpr std::string_view textValue(E value)
{
    return EnumTexts<E>::texts[static_cast<std::size_t>(value)];
}

// The case whose text is exactly `text` (case-sensitive), or nothing.
template <class E> constexpr std::optional<E> enumFromText(std::string_view text)
{
    const auto& texts = EnumTexts<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every case, in declaration order.
template <class E> constexpr auto allCases()
{
    constexpr auto count = EnumTexts<E>::texts.size();
    std::array<E, count> cases {};
    for (std::size_t i = 0; i < count; ++i)
        cases[i] = static_cast<E>(i);
    return cases;
}

} // namespace tessil
