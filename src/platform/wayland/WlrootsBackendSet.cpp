// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WlrootsBackendSet.h"

#include "platform/wayland/WaylandEventService.h"
#include "platform/wayland/WaylandKeyMapSource.h"
#include "platform/wayland/WaylandScreenStreamer.h"
#include "platform/wayland/WaylandTrustProvider.h"

namespace tessil {

WlrootsBackendSet::WlrootsBackendSet(std::unique_ptr<DesktopShell> shell)
    : BackendSet(std::move(shell))
{ }

// Without a compositor that offers the virtual devices the event service posts nothing and says which protocol is
// missing; it connects again once the compositor can be reached.
ThreadedInputQueue::Backends WlrootsBackendSet::input()
{
    // The event service made on the input thread, for the actions made right after it there; both go with the
    // thread's state, the actions first.
    auto made = std::make_shared<WaylandEventService*>(nullptr);
    return {
        .events =
            [made] {
                auto events = std::make_unique<WaylandEventService>();
                *made = events.get();
                return events;
            },
        .actions =
            [shell = &shell(), made](EventService& events) {
                return shell->actions(
                    { .events = events, .turnOutputsOff = [wayland = *made] { return wayland->turnOutputsOff(); } });
            },
    };
}

// The seat's keymap is the user's layout on every Wayland compositor.
std::unique_ptr<KeyMapSource> WlrootsBackendSet::keyMaps()
{
    return std::make_unique<WaylandKeyMapSource>();
}

std::unique_ptr<TrustProvider> WlrootsBackendSet::trust()
{
    return std::make_unique<WaylandTrustProvider>();
}

std::unique_ptr<ScreenStreamer> WlrootsBackendSet::screen()
{
    return makeWaylandScreenStreamer();
}

} // namespace tessil
