// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/TrustProvider.h"

#include <memory>

namespace tessil {

class PortalSession;

// Trusted while the desktop portal's remote desktop session runs with the keyboard and the pointer and the portal
// answers; otherwise the line says why (no portal, waiting for the user's consent, refused, closed, not answering).
// A phone admitted opens the session, which asks the user.
class PortalTrustProvider final : public TrustProvider {
public:
    explicit PortalTrustProvider(std::shared_ptr<PortalSession> session);

    bool trusted() override;
    std::string whyUntrusted() override;
    void phoneAdmitted() override;

private:
    std::shared_ptr<PortalSession> m_session;
};

} // namespace tessil
