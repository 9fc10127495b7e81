// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11KeyMapSource.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keyboard.h"

namespace tessil {

// Builds the key map from the plain and Shift levels of the layout's current group, and gives a
// default KeyMap when the display, the xkbcommon context or the layout cannot be had.
KeyMap X11KeyMapSource::current()
{
    auto display = openX11Display();
    if (!display)
        return {};
    XkbContextHandle context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return {};
    auto layout = readKeyboardLayout(display->get(), context.get(), xtestKeyboardDevice(display->get()));
    if (!layout)
        return {};
    return keyMapOf(plainAndShiftLevels(layout->keymap.get(), layout->group));
}

std::string X11KeyMapSource::whyUnavailable() const
{
    auto display = openX11Display();
    if (!display)
        return display.error();
    // A missing XTEST keyboard does not end here, since xtestKeyboardDevice then answers with the
    // core keyboard's id.
    if (xtestKeyboardDevice(display->get()) < 0)
        return "the X server has no XKEYBOARD extension";
    return {};
}

} // namespace tessil
