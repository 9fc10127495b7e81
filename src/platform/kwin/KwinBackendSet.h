// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/BackendSet.h"
#include "platform/portal/PortalBackendSet.h"
#include "server/Defaults.h"

#include <memory>
#include <string>

namespace tessil {

class PortalScreenCast;
class PortalSession;

// KDE Plasma on Wayland: input through KWin's fake input, which asks the user nothing, where KWin grants it to
// this program; else, or where the user insists on the desktop's own consent at every start, through the desktop
// portal's remote desktop session, whose dialog asks. Chosen once, when the set is made. With the fake input the
// peek has a screen-cast session of the portal's of its own, whose consent is kept where the portal can keep it.
class KwinBackendSet final : public BackendSet {
public:
    // defaults keeps the portal's consent from one start to the next; consentEveryStart passes the fake input over.
    KwinBackendSet(std::unique_ptr<DesktopShell> shell, Defaults* defaults, bool consentEveryStart,
        PortalBackendSet::MakePasteBoard pasteBoard);

    ThreadedInputQueue::Backends input() override;
    std::unique_ptr<KeyMapSource> keyMaps() override;
    std::unique_ptr<TrustProvider> trust() override;
    std::unique_ptr<ScreenStreamer> screen() override;

    // Why input goes through the portal rather than KWin's fake input; empty when it goes through the fake input.
    const std::string& whyPortal() const { return m_whyPortal; }

private:
    std::string m_whyPortal;
    // The portal's remote desktop session, where input goes through the portal.
    std::shared_ptr<PortalSession> m_session;
    // The peek's own session, with the fake input only.
    std::shared_ptr<PortalScreenCast> m_screenCast;
    PortalBackendSet::MakePasteBoard m_pasteBoard;
};

} // namespace tessil
