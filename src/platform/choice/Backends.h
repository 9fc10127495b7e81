// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/BackendSet.h"
#include "platform/choice/PlatformChoice.h"
#include "server/Defaults.h"
#include "server/NowPlayingProbe.h"
#include "server/ServiceAdvertiser.h"

#include <memory>
#include <string>
#include <vector>

// The services that are no display stack's: the media players and the advertisement. The display stack and the
// shell are chosen once, from the session (PlatformChoice), and hand out the rest (BackendSet).

namespace tessil {

// What the backend sets are made with, besides the choice.
struct BackendOptions {
    // Why the program has no GUI application on the display, empty when it has one: the X11 clipboard needs one.
    std::string whyNoDisplay;
    // Where a backend keeps what it must remember from one start to the next (the desktop portal's consent);
    // nothing is remembered without it.
    Defaults* defaults = nullptr;
    // On GNOME and KDE Plasma: go through the desktop portal, whose dialog is asked at every start, even where the
    // compositor's own interfaces would serve the program without one.
    bool desktopConsentEveryStart = false;
};

// The MPRIS players on the session bus, the names in preferredPlayers first.
std::unique_ptr<NowPlayingProbe> makeNowPlayingProbe(
    const PlatformChoice& choice, std::vector<std::string> preferredPlayers);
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
