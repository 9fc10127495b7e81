// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/BackendSet.h"
#include "platform/portal/PasteBoard.h"
#include "server/Defaults.h"

#include <functional>
#include <memory>

namespace tessil {

class PortalSession;

// How the portal set asks for the desktop's consent and its clipboard.
struct PortalBackendOptions {
    // The desktop asks at every start: no consent is kept, and one kept before is forgotten.
    bool consentEveryStart = false;
    // The shell's clipboard, when it cannot be reached, gives way to the one the portal lends the session
    // (GNOME without Tessil's shell extension).
    bool portalClipboard = false;
};

// GNOME and KDE Plasma on Wayland, whose compositors offer input only through the desktop portal: the set owns the
// program's one portal session, which the input, the trust and the screen share, made on the main thread where its
// answers arrive.
class PortalBackendSet final : public BackendSet {
public:
    // Where the input pastes the characters the layout cannot type (the desktop's clipboard as Tessil reaches it);
    // called on the input thread.
    using MakePasteBoard = std::function<std::unique_ptr<PasteBoard>()>;

    // defaults keeps the portal's consent from one start to the next; nothing is remembered without it.
    PortalBackendSet(std::unique_ptr<DesktopShell> shell, Defaults* defaults, MakePasteBoard pasteBoard,
        PortalBackendOptions options = {});

    // The program's one portal session, for a set that falls back on the portal: deleted on the main thread,
    // whichever thread lets go of it last.
    static std::shared_ptr<PortalSession> makeSession(Defaults* defaults, const PortalBackendOptions& options);
    // The shell with the clipboard the session lends behind the shell's own, for a set whose input may fall back on
    // that session.
    static std::unique_ptr<DesktopShell> withPortalClipboard(
        std::unique_ptr<DesktopShell> shell, std::shared_ptr<PortalSession> session);
    // Over a session made with makeSession, which a set that falls back on the portal shares.
    PortalBackendSet(std::shared_ptr<PortalSession> session, std::unique_ptr<DesktopShell> shell,
        MakePasteBoard pasteBoard, bool portalClipboard);

    ThreadedInputQueue::Backends input() override;
    std::unique_ptr<KeyMapSource> keyMaps() override;
    std::unique_ptr<TrustProvider> trust() override;
    std::unique_ptr<ScreenStreamer> screen() override;

private:
    std::shared_ptr<PortalSession> m_session;
    MakePasteBoard m_pasteBoard;
};

} // namespace tessil
