// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/BackendSet.h"
#include "platform/portal/PortalBackendSet.h"
#include "server/Defaults.h"

#include <memory>

namespace tessil {

class MutterSession;

// GNOME on Wayland: input and the screen through mutter's own remote desktop session, which asks the user
// nothing (the phone's pairing was the user's consent); the desktop portal's set, and its dialog, where mutter
// refuses the session or the user asked for the desktop's dialog at every start. Made on the main thread, where
// the session's answers arrive.
class MutterBackendSet final : public BackendSet {
public:
    // defaults keeps the portal's consent from one start to the next; consentEveryStart passes mutter over and
    // keeps nothing, so that the portal asks at every start.
    MutterBackendSet(std::unique_ptr<DesktopShell> shell, Defaults* defaults, bool consentEveryStart,
        PortalBackendSet::MakePasteBoard pasteBoard);
    ~MutterBackendSet() override;

    ThreadedInputQueue::Backends input() override;
    std::unique_ptr<KeyMapSource> keyMaps() override;
    std::unique_ptr<TrustProvider> trust() override;
    std::unique_ptr<ScreenStreamer> screen() override;

private:
    MutterBackendSet(std::shared_ptr<PortalSession> portal, std::unique_ptr<DesktopShell> shell, bool consentEveryStart,
        PortalBackendSet::MakePasteBoard pasteBoard);

    std::shared_ptr<MutterSession> m_session;
    // Its own shell is none: the services it lends are wrapped in this set's, over this set's shell.
    PortalBackendSet m_portal;
    PortalBackendSet::MakePasteBoard m_pasteBoard;
};

} // namespace tessil
