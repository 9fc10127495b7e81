// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11DesktopShell.h"

#include "platform/none/NoneBackends.h"
#include "platform/qt/QtClipboard.h"
#include "platform/x11/X11DesktopActions.h"
#include "platform/x11/X11RunningApps.h"

namespace tessil {

X11DesktopShell::X11DesktopShell(std::string whyNoDisplay)
    : m_whyNoDisplay(std::move(whyNoDisplay))
{ }

std::unique_ptr<RunningApps> X11DesktopShell::windowList()
{
    return std::make_unique<X11RunningApps>();
}

std::unique_ptr<Clipboard> X11DesktopShell::clipboard()
{
    // Without a display nothing is put on a clipboard, and the status says so.
    if (!m_whyNoDisplay.empty())
        return std::make_unique<NoneClipboard>("The clipboard cannot be used: " + m_whyNoDisplay);
    return std::make_unique<QtClipboard>();
}

std::unique_ptr<DesktopActions> X11DesktopShell::actions(const StackReach& stack)
{
    return std::make_unique<X11DesktopActions>(stack.events);
}

} // namespace tessil
