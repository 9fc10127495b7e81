// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/XSettings.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessil {
namespace {

    // An _XSETTINGS_SETTINGS property: a string setting, then the integer Net/DoubleClickTime = 300, in the
    // byte order the first byte names.
    std::vector<std::uint8_t> settingsProperty(bool bigEndian)
    {
        std::vector<std::uint8_t> bytes;
        auto number = [&](std::uint32_t value, int width) {
            for (int i = 0; i < width; ++i) {
                // Big-endian puts the highest byte first: 300 in 4 bytes is 0, 0, 1, 44, and in
                // little-endian 44, 1, 0, 0.
                const int shift = 8 * (bigEndian ? width - 1 - i : i);
                bytes.push_back(static_cast<std::uint8_t>(value >> shift));
            }
        };
        auto text = [&](std::string_view value) {
            bytes.insert(bytes.end(), value.begin(), value.end());
            // Pads with zeros by rounding the whole buffer up to a multiple of 4. That fits
            // because each text starts on such a boundary: the 13 bytes of the first name take 16.
            bytes.resize((bytes.size() + 3) & ~std::size_t(3));
        };
        bytes = { std::uint8_t(bigEndian), 0, 0, 0 };
        number(7, 4); // serial
        // Number of settings that follow.
        number(2, 4);
        bytes.insert(bytes.end(), { 1, 0 });
        // A name's length is given without its padding.
        number(13, 2);
        text("Net/ThemeName");
        number(0, 4);
        number(7, 4);
        text("Adwaita");
        bytes.insert(bytes.end(), { 0, 0 });
        number(19, 2);
        text("Net/DoubleClickTime");
        number(0, 4);
        number(300, 4);
        return bytes;
    }

    TEST(XSettingsTest, ReadsAnIntegerInEitherByteOrder)
    {
        for (bool bigEndian : { false, true }) {
            SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
            const auto property = settingsProperty(bigEndian);
            EXPECT_EQ(xsettingsInteger(property, "Net/DoubleClickTime"), 300);
            EXPECT_EQ(xsettingsInteger(property, "Net/ThemeName"), std::nullopt) << "a string is no integer";
            EXPECT_EQ(xsettingsInteger(property, "Net/CursorBlinkTime"), std::nullopt);
        }
    }

    TEST(XSettingsTest, APropertyCutShortOrMalformedGivesNothing)
    {
        const auto whole = settingsProperty(false);
        // The integer's value fills the last 4 of the 80 bytes, so each shorter prefix lacks at
        // least a part of it.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            const std::span cut(whole.data(), length);
            EXPECT_EQ(xsettingsInteger(cut, "Net/DoubleClickTime"), std::nullopt);
        }
        auto badOrder = whole;
        badOrder[0] = 2;
        EXPECT_EQ(xsettingsInteger(badOrder, "Net/DoubleClickTime"), std::nullopt);
        auto badType = whole;
        // Offset 12 is the first setting's type, behind 4 bytes each of order with padding, serial
        // and count. The length of a setting of unknown type cannot be told, so the intact integer
        // behind it must not be found either.
        badType[12] = 9;
        EXPECT_EQ(xsettingsInteger(badType, "Net/DoubleClickTime"), std::nullopt);
    }

} // namespace
} // namespace tessil
