// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11Keyboard.h"

#include "platform/x11/X11Connection.h"

#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <utf8proc.h>

#include <array>
#include <string_view>

namespace tessil {

namespace {

    // Finds the input device whose keymap applies to XTEST key events, then reads that keymap and
    // the group in force. xtestKeyboardDevice has to run first on a connection, because it sets up
    // the XKB extension that the xkbcommon calls in readKeyboardLayout rely on. Its result can be
    // passed on unchecked: readKeyboardLayout turns a negative id into no layout.
    constexpr std::string_view xtestKeyboardName = "Virtual core XTEST keyboard";

} // namespace

std::int32_t xtestKeyboardDevice(xcb_connection_t* connection)
{
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return -1;
    const std::int32_t core = xkb_x11_get_core_keyboard_device_id(connection);

    // Listing the devices takes XInput 2. Without it the core keyboard is the best answer left,
    // not a failure.
    XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 0), nullptr));
    if (!version || version->major_version < 2)
        return core;
    XcbReply<xcb_input_xi_query_device_reply_t> devices(xcb_input_xi_query_device_reply(
        connection, xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!devices)
        return core;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem > 0;
         xcb_input_xi_device_info_next(&it)) {
        const auto* info = it.data;
        const std::string_view name(
            xcb_input_xi_device_info_name(info), static_cast<std::size_t>(xcb_input_xi_device_info_name_length(info)));
        // The attachment of a slave device is the id of its master, so this accepts only the XTEST
        // keyboard that feeds the core keyboard.
        if (info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && info->attachment == core && name == xtestKeyboardName)
            return info->deviceid;
    }
    return core;
}

std::optional<KeyboardLayout> readKeyboardLayout(
    xcb_connection_t* connection, xkb_context* context, std::int32_t device)
{
    if (device < 0)
        return std::nullopt;
    XkbKeymapHandle keymap(xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    XkbStateHandle state(xkb_x11_state_new_from_device(keymap.get(), connection, device));
    if (!state)
        return std::nullopt;
    // The group is the one in force at this moment; a later switch shows only in a new read.
    const auto group = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    return KeyboardLayout { std::move(keymap), group };
}

} // namespace tessil
