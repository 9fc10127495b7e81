// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessil {

// The integer setting `name` in the bytes of an _XSETTINGS_SETTINGS property; nothing when it is absent, of
// another type, or the bytes are cut short.
std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> property, std::string_view name);

// The integer setting `name` of the XSETTINGS manager of the screen; nothing when no manager runs.
std::optional<std::int32_t> readXSettingsInteger(xcb_connection_t* connection, int screenNumber, std::string_view name);

} // namespace tessil
