// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/DesktopShell.h"

namespace tessil {

// The wlroots compositors' own shell: the window list through the foreign-toplevel protocol, the clipboard through
// data control, the workspaces through sway's IPC and the display through the stack's output power.
class SwayDesktopShell final : public DesktopShell {
public:
    std::unique_ptr<RunningApps> windowList() override;
    std::unique_ptr<Clipboard> clipboard() override;
    std::unique_ptr<DesktopActions> actions(const StackReach& stack) override;
};

} // namespace tessil
