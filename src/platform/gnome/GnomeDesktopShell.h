// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/DesktopShell.h"
#include "platform/portal/PasteBoard.h"

#include <memory>

namespace tessil {

// GNOME Shell on Wayland: the window list, the workspaces and the clipboard through Tessil's shell extension, the
// rest of the actions through the shell's, logind's and mutter's D-Bus. Making the window list, at start, puts the
// extension's form for the running shell in place (GnomeExtensionPlacement.h).
class GnomeDesktopShell final : public DesktopShell {
public:
    std::unique_ptr<RunningApps> windowList() override;
    std::unique_ptr<Clipboard> clipboard() override;
    std::unique_ptr<DesktopActions> actions(const StackReach& stack) override;

    // What the portal's input pastes through: the same clipboard, made on the input thread.
    static std::unique_ptr<PasteBoard> pasteBoard();
};

} // namespace tessil
