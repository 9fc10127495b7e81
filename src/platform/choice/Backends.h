// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "input/ThreadedInputQueue.h"
#include "platform/choice/PlatformChoice.h"
#include "server/Clipboard.h"
#include "server/Defaults.h"
#include "server/KeyMap.h"
#include "server/NowPlayingProbe.h"
#include "server/RunningApps.h"
#include "server/ScreenStreamer.h"
#include "server/ServiceAdvertiser.h"
#include "server/TrustProvider.h"

#include <memory>
#include <string>
#include <vector>

// One factory per platform service. Each makes the backend of the chosen set, or, where that set has none for
// the service or the platform is "none", a backend that does nothing and says why (the choice's reason). The
// choice itself is made once, from the session (PlatformChoice).

namespace tessil {

struct InputOptions {
    int scrollPixelsPerNotch = 15;
    CommandKey command = CommandKey::control;
    // Where a backend keeps what it must remember from one start to the next (the desktop portal's consent);
    // nothing is remembered without it.
    Defaults* defaults = nullptr;
};

// The input thread's event service and desktop actions, made there.
ThreadedInputQueue::Backends makeInputBackends(const PlatformChoice& choice, InputOptions options);
std::unique_ptr<KeyMapSource> makeKeyMapSource(const PlatformChoice& choice);
std::unique_ptr<TrustProvider> makeTrustProvider(const PlatformChoice& choice);
std::unique_ptr<RunningApps> makeRunningApps(const PlatformChoice& choice);
// whyNoDisplay: why the program has no GUI application on the display, empty when it has one.
std::unique_ptr<Clipboard> makeClipboard(const PlatformChoice& choice, const std::string& whyNoDisplay);
// The MPRIS players on the session bus, the names in preferredPlayers first.
std::unique_ptr<NowPlayingProbe> makeNowPlayingProbe(
    const PlatformChoice& choice, std::vector<std::string> preferredPlayers);
std::unique_ptr<ScreenStreamer> makeScreenStreamer(const PlatformChoice& choice);
// DNS-SD through the Avahi daemon, whatever the desktop.
std::unique_ptr<ServiceAdvertiser> makeServiceAdvertiser();

// Whether the chosen set's display answers, held open while the program's own connection to it is made: an X
// server with no client left resets, and a connection made during the reset fails.
class DisplayProbe {
public:
    static DisplayProbe open(const PlatformChoice& choice);

    // Empty when the display answers.
    const std::string& whyNoDisplay() const { return m_whyNoDisplay; }
    // Lets the display go; the program's own connection is up by now.
    void close() { m_connection.reset(); }

private:
    std::shared_ptr<void> m_connection;
    std::string m_whyNoDisplay;
};

} // namespace tessil
