// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalBackendSet.h"

#include "platform/pipewire/PipeWireScreenStreamer.h"
#include "platform/portal/PortalEventService.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalTrustProvider.h"
#include "platform/wayland/WaylandKeyMapSource.h"

#include <QDBusConnection>
#include <QThread>

namespace tessil {

PortalBackendSet::PortalBackendSet(std::unique_ptr<DesktopShell> shell, Defaults* defaults, MakePasteBoard pasteBoard)
    : BackendSet(std::move(shell))
    , m_session(makeSession(defaults))
    , m_pasteBoard(std::move(pasteBoard))
{ }

std::shared_ptr<PortalSession> PortalBackendSet::makeSession(Defaults* defaults)
{
    // The input thread may let go of the session last: it is then deleted on the main thread, as a QObject must be.
    return std::shared_ptr<PortalSession>(
        new PortalSession(QDBusConnection::sessionBus(), defaults), [](PortalSession* portal) {
            if (portal->thread() == QThread::currentThread())
                delete portal;
            else
                portal->deleteLater();
        });
}

// Nothing is posted until the user allows it in the desktop's dialog, shown when a phone is admitted.
ThreadedInputQueue::Backends PortalBackendSet::input()
{
    return inputWithShell([session = m_session, pasteBoard = m_pasteBoard] {
        return std::make_unique<PortalEventService>(session, pasteBoard());
    });
}

// The seat's keymap is the user's layout on every Wayland compositor.
std::unique_ptr<KeyMapSource> PortalBackendSet::keyMaps()
{
    return std::make_unique<WaylandKeyMapSource>();
}

std::unique_ptr<TrustProvider> PortalBackendSet::trust()
{
    return std::make_unique<PortalTrustProvider>(m_session);
}

// The screen the user shared with the session; each peek opens its stream anew.
std::unique_ptr<ScreenStreamer> PortalBackendSet::screen()
{
    return makePipeWireScreenStreamer([session = m_session] { return session->openPipeWireRemote(); });
}

} // namespace tessil
