// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11BackendSet.h"

#include "platform/x11/X11EventService.h"
#include "platform/x11/X11KeyMapSource.h"
#include "platform/x11/X11ScreenStreamer.h"
#include "platform/x11/X11TrustProvider.h"

namespace tessil {

X11BackendSet::X11BackendSet(std::unique_ptr<DesktopShell> shell)
    : BackendSet(std::move(shell))
{ }

// Without a reachable display with XTEST the event service posts nothing and says why; it takes the display up once
// it can be reached.
ThreadedInputQueue::Backends X11BackendSet::input()
{
    return inputWithShell([] { return std::make_unique<X11EventService>(); });
}

std::unique_ptr<KeyMapSource> X11BackendSet::keyMaps()
{
    return std::make_unique<X11KeyMapSource>();
}

std::unique_ptr<TrustProvider> X11BackendSet::trust()
{
    return std::make_unique<X11TrustProvider>();
}

std::unique_ptr<ScreenStreamer> X11BackendSet::screen()
{
    return makeX11ScreenStreamer();
}

} // namespace tessil
