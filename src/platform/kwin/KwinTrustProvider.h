// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/TrustProvider.h"

#include <memory>
#include <string>

namespace tessil {

class WaylandConnection;

// Trusted while KWin grants this program its fake input; the route names the fake input. KWin decides what a
// client is offered when it connects, and each connection costs it a look through the desktop files: the answer is
// kept with a connection of its own, asked anew only once that connection is lost (KWin restarted) or while KWin
// refuses.
class KwinFakeInputTrust final : public TrustProvider {
public:
    ~KwinFakeInputTrust() override;

    bool trusted() override;
    std::string whyUntrusted() override;
    std::string inputRoute() override;

private:
    std::unique_ptr<WaylandConnection> m_connection;
    std::string m_whyNot;
};

// The desktop portal's trust, where input goes through the portal on KDE Plasma: its route says why KWin's fake
// input was passed over.
class KwinPortalTrust final : public TrustProvider {
public:
    KwinPortalTrust(std::unique_ptr<TrustProvider> portal, std::string whyPortal);

    bool trusted() override { return m_portal->trusted(); }
    std::string whyUntrusted() override { return m_portal->whyUntrusted(); }
    std::string inputRoute() override;
    void phoneAdmitted() override { m_portal->phoneAdmitted(); }

private:
    std::unique_ptr<TrustProvider> m_portal;
    std::string m_whyPortal;
};

} // namespace tessil
