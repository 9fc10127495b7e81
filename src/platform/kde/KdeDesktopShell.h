// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/DesktopShell.h"

namespace tessil {

// KDE Plasma on Wayland: the window list through KWin's own protocol, the clipboard through the wlroots data
// control, which KWin offers as well, the actions through KWin's and logind's D-Bus.
class KdeDesktopShell final : public DesktopShell {
public:
    std::unique_ptr<RunningApps> windowList() override;
    std::unique_ptr<Clipboard> clipboard() override;
    std::unique_ptr<DesktopActions> actions(const StackReach& stack) override;
};

} // namespace tessil
