// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kwin/KwinTrustProvider.h"

#include "platform/kwin/KwinEventService.h"
#include "platform/wayland/WaylandConnection.h"

namespace tessil {

bool KwinFakeInputTrust::trusted()
{
    return whyUntrusted().empty();
}

std::string KwinFakeInputTrust::whyUntrusted()
{
    auto connection = WaylandConnection::open();
    if (!connection)
        return "Input cannot reach the desktop: " + connection.error();
    const auto why = whyKwinRefusesFakeInput(**connection);
    return why.empty() ? why : "Input cannot reach the desktop: " + why;
}

std::string KwinFakeInputTrust::inputRoute()
{
    return std::string("KWin's fake input (") + kwinFakeInputProtocol + "), which asks nothing at start";
}

KwinPortalTrust::KwinPortalTrust(std::unique_ptr<TrustProvider> portal, std::string whyPortal)
    : m_portal(std::move(portal))
    , m_whyPortal(std::move(whyPortal))
{ }

std::string KwinPortalTrust::inputRoute()
{
    return "the desktop portal, whose dialog asks the user to allow remote control, since " + m_whyPortal;
}

} // namespace tessil
