// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mutter/MutterBackendSet.h"

#include "platform/mutter/MutterEventService.h"
#include "platform/mutter/MutterScreenStreamer.h"
#include "platform/mutter/MutterSession.h"
#include "platform/mutter/MutterTrustProvider.h"
#include "platform/none/NoneBackendSet.h"
#include "platform/pipewire/PipeWireScreenStreamer.h"
#include "platform/wayland/WaylandKeyMapSource.h"

#include <QDBusConnection>
#include <QThread>

namespace tessil {

namespace {

    std::string skipped(bool consentEveryStart)
    {
        if (!consentEveryStart)
            return {};
        return "the setting desktopConsentEveryStart asks for the desktop's own dialog at every start";
    }

} // namespace

MutterBackendSet::MutterBackendSet(std::unique_ptr<DesktopShell> shell, Defaults* defaults, bool consentEveryStart,
    PortalBackendSet::MakePasteBoard pasteBoard)
    // Where input falls back on the portal, its session's clipboard stands behind the extension's.
    : MutterBackendSet(
        PortalBackendSet::makeSession(defaults, { .consentEveryStart = consentEveryStart, .portalClipboard = true }),
        std::move(shell), consentEveryStart, std::move(pasteBoard))
{ }

MutterBackendSet::MutterBackendSet(std::shared_ptr<PortalSession> portal, std::unique_ptr<DesktopShell> shell,
    bool consentEveryStart, PortalBackendSet::MakePasteBoard pasteBoard)
    : BackendSet(PortalBackendSet::withPortalClipboard(std::move(shell), portal))
    // The input thread may let go of the session last: it is then deleted on the main thread, as a QObject must be.
    , m_session(new MutterSession(QDBusConnection::sessionBus(), skipped(consentEveryStart)),
          [](MutterSession* session) {
              if (session->thread() == QThread::currentThread())
                  delete session;
              else
                  session->deleteLater();
          })
    , m_portal(std::move(portal),
          std::make_unique<NoneDesktopShell>("the desktop portal's set lends its services only"), pasteBoard, false)
    , m_pasteBoard(std::move(pasteBoard))
{ }

MutterBackendSet::~MutterBackendSet() = default;

// Nothing is posted until mutter's session runs, opened when a phone is admitted.
ThreadedInputQueue::Backends MutterBackendSet::input()
{
    return inputWithShell([session = m_session, portal = m_portal.input().events,
                              pasteBoard = m_pasteBoard]() -> std::unique_ptr<EventService> {
        return std::make_unique<MutterEventService>(session, portal(), pasteBoard());
    });
}

// The seat's keymap is the user's layout on every Wayland compositor.
std::unique_ptr<KeyMapSource> MutterBackendSet::keyMaps()
{
    return std::make_unique<WaylandKeyMapSource>();
}

std::unique_ptr<TrustProvider> MutterBackendSet::trust()
{
    return std::make_unique<MutterTrustProvider>(m_session, m_portal.trust());
}

// The monitor of mutter's screen cast; each peek opens its stream anew.
std::unique_ptr<ScreenStreamer> MutterBackendSet::screen()
{
    return std::make_unique<MutterScreenStreamer>(m_session,
        makePipeWireScreenStreamer([session = m_session] { return session->openPipeWireRemote(); }), m_portal.screen());
}

} // namespace tessil
