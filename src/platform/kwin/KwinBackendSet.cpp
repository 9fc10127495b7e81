// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kwin/KwinBackendSet.h"

#include "platform/kwin/KwinEventService.h"
#include "platform/kwin/KwinTrustProvider.h"
#include "platform/pipewire/PipeWireScreenStreamer.h"
#include "platform/portal/PortalEventService.h"
#include "platform/portal/PortalScreenCast.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalTrustProvider.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeyMapSource.h"

#include <QDBusConnection>

namespace tessil {

namespace {

    std::string whyNotFakeInput(bool consentEveryStart)
    {
        if (consentEveryStart)
            return "the setting desktopConsentEveryStart asks for the desktop's own dialog at every start";
        auto connection = WaylandConnection::open();
        if (!connection)
            return connection.error();
        return whyKwinRefusesFakeInput(**connection);
    }

} // namespace

KwinBackendSet::KwinBackendSet(std::unique_ptr<DesktopShell> shell, Defaults* defaults, bool consentEveryStart,
    PortalBackendSet::MakePasteBoard pasteBoard)
    : BackendSet(std::move(shell))
    , m_whyPortal(whyNotFakeInput(consentEveryStart))
    , m_pasteBoard(std::move(pasteBoard))
{
    if (m_whyPortal.empty())
        m_screenCast = PortalScreenCast::make(QDBusConnection::sessionBus(), defaults);
    else
        m_session = PortalBackendSet::makeSession(defaults, { .consentEveryStart = consentEveryStart });
}

ThreadedInputQueue::Backends KwinBackendSet::input()
{
    if (!m_whyPortal.empty())
        return inputWithShell([session = m_session, pasteBoard = m_pasteBoard] {
            return std::make_unique<PortalEventService>(session, pasteBoard());
        });
    return inputWithShell([pasteBoard = m_pasteBoard] { return std::make_unique<KwinEventService>(pasteBoard()); });
}

// The seat's keymap is the user's layout, and the one KWin's fake keys go through.
std::unique_ptr<KeyMapSource> KwinBackendSet::keyMaps()
{
    return std::make_unique<WaylandKeyMapSource>();
}

std::unique_ptr<TrustProvider> KwinBackendSet::trust()
{
    if (!m_whyPortal.empty())
        return std::make_unique<KwinPortalTrust>(std::make_unique<PortalTrustProvider>(m_session), m_whyPortal);
    return std::make_unique<KwinFakeInputTrust>();
}

// With the fake input, the screen of a screen-cast session of its own, asked for at the first peek and remembered
// where the portal can; else the screen the user shared with the portal's remote desktop session.
std::unique_ptr<ScreenStreamer> KwinBackendSet::screen()
{
    if (m_screenCast)
        return makePipeWireScreenStreamer([cast = m_screenCast] { return cast->openPipeWireRemote(); });
    return makePipeWireScreenStreamer([session = m_session] { return session->openPipeWireRemote(); });
}

} // namespace tessil
