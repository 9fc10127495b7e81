// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/ThreadedInputQueue.h"
#include "platform/choice/DesktopShell.h"
#include "server/KeyMap.h"
#include "server/ScreenStreamer.h"
#include "server/TrustProvider.h"

#include <memory>
#include <utility>

namespace tessil {

// The backends of one display stack (X11, the wlroots compositors, the desktop portal, none) over the session's
// desktop shell: it owns what its services share (the portal's session, the connection the actions reach the
// outputs through) and hands out each service once. Made, used and destroyed on the main thread; the input
// backends are made on the input thread, before the queue made of them has started.
class BackendSet {
public:
    explicit BackendSet(std::unique_ptr<DesktopShell> shell)
        : m_shell(std::move(shell))
    { }
    virtual ~BackendSet() = default;
    BackendSet(const BackendSet&) = delete;
    BackendSet& operator=(const BackendSet&) = delete;

    // The input thread's event service and the shell's desktop actions, which may use it.
    virtual ThreadedInputQueue::Backends input() = 0;
    virtual std::unique_ptr<KeyMapSource> keyMaps() = 0;
    virtual std::unique_ptr<TrustProvider> trust() = 0;
    virtual std::unique_ptr<ScreenStreamer> screen() = 0;
    std::unique_ptr<RunningApps> windowList() { return m_shell->windowList(); }
    std::unique_ptr<Clipboard> clipboard() { return m_shell->clipboard(); }

protected:
    DesktopShell& shell() { return *m_shell; }

    // Input through `events`, made on the input thread, and the shell's actions over it.
    template <class MakeEvents> ThreadedInputQueue::Backends inputWithShell(MakeEvents events)
    {
        return {
            .events = std::move(events),
            .actions = [shell = m_shell.get()](
                           EventService& made) { return shell->actions({ .events = made, .turnOutputsOff = {} }); },
        };
    }

private:
    std::unique_ptr<DesktopShell> m_shell;
};

} // namespace tessil
