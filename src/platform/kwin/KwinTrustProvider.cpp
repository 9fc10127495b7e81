// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kwin/KwinTrustProvider.h"

#include "platform/kwin/KwinEventService.h"
#include "platform/wayland/WaylandConnection.h"

namespace tessil {

namespace {

    constexpr const char* cannotReach = "Input cannot reach the desktop: ";

} // namespace

KwinFakeInputTrust::~KwinFakeInputTrust() = default;

bool KwinFakeInputTrust::trusted()
{
    return whyUntrusted().empty();
}

std::string KwinFakeInputTrust::whyUntrusted()
{
    std::unique_ptr<WaylandConnection> opened;
    switch (WaylandConnection::reconnect(m_connection, opened, m_whyNot, cannotReach, [] {})) {
    case WaylandConnection::Reconnection::live:
        return {};
    case WaylandConnection::Reconnection::failed:
        return m_whyNot;
    case WaylandConnection::Reconnection::opened:
        break;
    }
    if (const auto why = whyKwinRefusesFakeInput(*opened); !why.empty())
        return m_whyNot = cannotReach + why;
    m_connection = std::move(opened);
    m_whyNot.clear();
    return {};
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
