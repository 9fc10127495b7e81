// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kwin/KwinBackendSet.h"

#include "platform/kwin/KwinEventService.h"
#include "platform/kwin/KwinTrustProvider.h"
#include "platform/pipewire/PipeWireScreenStreamer.h"
#include "platform/portal/PortalEventService.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalTrustProvider.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeyMapSource.h"

#include <QMetaObject>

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
    , m_session(PortalBackendSet::makeSession(defaults))
    , m_pasteBoard(std::move(pasteBoard))
{ }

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

// The screen the user shared with the portal session. With the fake input no phone admitted opens the session,
// so the first peek does: its dialog asks then, and the peeks after the user's answer have the stream.
std::unique_ptr<ScreenStreamer> KwinBackendSet::screen()
{
    return makePipeWireScreenStreamer([session = m_session, askFirst = m_whyPortal.empty()] {
        if (askFirst && session->snapshot().state == PortalSession::State::idle)
            QMetaObject::invokeMethod(
                session.get(), [session] { session->request(); }, Qt::QueuedConnection);
        return session->openPipeWireRemote();
    });
}

} // namespace tessil
