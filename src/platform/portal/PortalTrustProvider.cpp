// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalTrustProvider.h"

#include "platform/portal/PortalSession.h"

namespace tessil {

PortalTrustProvider::PortalTrustProvider(std::shared_ptr<PortalSession> session)
    : m_session(std::move(session))
{ }

bool PortalTrustProvider::trusted()
{
    const auto session = m_session->snapshot();
    return session.state == PortalSession::State::started && !session.hung;
}

std::string PortalTrustProvider::whyUntrusted()
{
    const auto why = m_session->whyNot();
    return why.empty() ? why : "Input cannot reach the desktop: " + why;
}

void PortalTrustProvider::phoneAdmitted()
{
    m_session->request();
}

} // namespace tessil
