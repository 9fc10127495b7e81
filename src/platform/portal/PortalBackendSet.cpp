// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalBackendSet.h"

#include "platform/pipewire/PipeWireScreenStreamer.h"
#include "platform/portal/PortalClipboard.h"
#include "platform/portal/PortalEventService.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalTrustProvider.h"
#include "platform/wayland/WaylandKeyMapSource.h"

#include <QDBusConnection>

namespace tessil {

namespace {

    // The shell's clipboard while it can be reached, else the portal's while that can.
    class FirstReachableClipboard final : public Clipboard {
    public:
        FirstReachableClipboard(std::unique_ptr<Clipboard> shell, std::unique_ptr<Clipboard> portal)
            : m_shell(std::move(shell))
            , m_portal(std::move(portal))
        { }

        void setText(const std::string& text) override
        {
            m_shell->setText(text);
            if (!m_shell->whyUnavailable().empty() && m_portal->whyUnavailable().empty())
                m_portal->setText(text);
        }
        std::string text() override
        {
            auto text = m_shell->text();
            if (!m_shell->whyUnavailable().empty() && m_portal->whyUnavailable().empty())
                return m_portal->text();
            return text;
        }
        std::string whyUnavailable() const override
        {
            const auto shell = m_shell->whyUnavailable();
            if (shell.empty())
                return shell;
            const auto portal = m_portal->whyUnavailable();
            return portal.empty() ? portal : shell + "; " + portal;
        }

    private:
        std::unique_ptr<Clipboard> m_shell;
        std::unique_ptr<Clipboard> m_portal;
    };

    // The shell with the portal's clipboard behind its own.
    class WithPortalClipboard final : public DesktopShell {
    public:
        WithPortalClipboard(std::unique_ptr<DesktopShell> shell, std::shared_ptr<PortalSession> session)
            : m_shell(std::move(shell))
            , m_session(std::move(session))
        { }

        std::unique_ptr<RunningApps> windowList() override { return m_shell->windowList(); }
        std::unique_ptr<Clipboard> clipboard() override
        {
            // A portal without a clipboard to lend leaves the shell's reason alone.
            if (!m_session->lendsClipboard())
                return m_shell->clipboard();
            return std::make_unique<FirstReachableClipboard>(
                m_shell->clipboard(), std::make_unique<PortalClipboard>(m_session));
        }
        std::unique_ptr<DesktopActions> actions(const StackReach& stack) override { return m_shell->actions(stack); }

    private:
        std::unique_ptr<DesktopShell> m_shell;
        std::shared_ptr<PortalSession> m_session;
    };

} // namespace

std::shared_ptr<PortalSession> PortalBackendSet::makeSession(Defaults* defaults, const PortalBackendOptions& options)
{
    if (options.consentEveryStart && defaults)
        PortalSession::forgetConsent(*defaults);
    // The input thread may let go of the session last: it is then deleted on the main thread, as a QObject must be.
    auto session = shareAcrossThreads(
        new PortalSession(QDBusConnection::sessionBus(), options.consentEveryStart ? nullptr : defaults));
    session->setClipboardWanted(options.portalClipboard);
    return session;
}

std::unique_ptr<DesktopShell> PortalBackendSet::withPortalClipboard(
    std::unique_ptr<DesktopShell> shell, std::shared_ptr<PortalSession> session)
{
    return std::make_unique<WithPortalClipboard>(std::move(shell), std::move(session));
}

PortalBackendSet::PortalBackendSet(
    std::unique_ptr<DesktopShell> shell, Defaults* defaults, MakePasteBoard pasteBoard, PortalBackendOptions options)
    : PortalBackendSet(makeSession(defaults, options), std::move(shell), std::move(pasteBoard), options.portalClipboard)
{ }

PortalBackendSet::PortalBackendSet(std::shared_ptr<PortalSession> session, std::unique_ptr<DesktopShell> shell,
    MakePasteBoard pasteBoard, bool portalClipboard)
    : BackendSet(portalClipboard ? std::make_unique<WithPortalClipboard>(std::move(shell), session) : std::move(shell))
    , m_session(std::move(session))
    , m_pasteBoard(std::move(pasteBoard))
{ }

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
