// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/DesktopShell.h"

#include <string>

namespace tessil {

// Any desktop of an X11 session: the window list through EWMH, which every X window manager keeps; the clipboard
// through Qt's; the actions through the shell's D-Bus where GNOME or KDE answers, else EWMH, DPMS and the Super key.
class X11DesktopShell final : public DesktopShell {
public:
    // whyNoDisplay: why the program has no GUI application on the display, which the clipboard needs; empty when it
    // has one.
    explicit X11DesktopShell(std::string whyNoDisplay);

    std::unique_ptr<RunningApps> windowList() override;
    std::unique_ptr<Clipboard> clipboard() override;
    std::unique_ptr<DesktopActions> actions(const StackReach& stack) override;

private:
    std::string m_whyNoDisplay;
};

} // namespace tessil
