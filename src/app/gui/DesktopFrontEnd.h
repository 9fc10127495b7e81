// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/gui/LoginItem.h"
#include "app/gui/OnboardingWindow.h"
#include "app/gui/PairingWindow.h"
#include "app/gui/TrayMenu.h"
#include "app/gui/UpdateChecker.h"
#include "server/Defaults.h"
#include "server/TessilServer.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tessil {

// The desktop front end in one object: pairing panel, tray menu, onboarding window, login item, update check
// and relocation. The composition root makes it before the server, since the server asks through its panel:
//
//     DesktopFrontEnd desktop({ .defaults = defaults, .version = TESSIL_VERSION, .quit = [&] { app.quit(); },
//         .whatIsMissing = [&] { return trust.whyUntrusted(); }, .promptForAccessibility = ... });
//     if (desktop.relocate())          // first of all, before the control socket: the copy may start at once
//         return 0;
//     Host host(..., desktop.pairingPanel());   // ServerParts::panel
//     desktop.start(host.server());    // tray (or, without a tray, the onboarding window with Quit) and the
//                                      // onboarding window when onboarding is unfinished or input is not trusted
//     control socket "show"  ->  desktop.reopen();   // a second tessil started in the session
class DesktopFrontEnd {
public:
    struct Parts {
        Defaults& defaults;
        // The running version, compared with the update feed's.
        QString version;
        // The settings' product page (for the QR code) and update feed.
        std::string productPageURL;
        std::string updateFeedURL;
        std::function<void()> quit;
        // While input cannot reach the desktop: what is missing and how to fix it, and what its button does.
        std::function<std::string()> whatIsMissing;
        std::function<void()> promptForAccessibility;
    };

    explicit DesktopFrontEnd(Parts parts);
    ~DesktopFrontEnd();

    PairingQuestion& pairingPanel() { return m_panel; }

    // Offers a portable copy to install itself: true when this process is to quit now.
    bool relocate();
    // Shows the tray icon and, as the launch requires, the onboarding window.
    void start(TessilServer& server);
    // The user started the program again while it runs.
    void reopen();
    // The settings' update feed changed: the next check reads the new one.
    void setUpdateFeed(const std::string& url);

    Onboarding* onboarding() const { return m_onboarding.get(); }
    TrayMenu* tray() const { return m_tray.get(); }

private:
    Parts m_parts;
    LoginItem m_loginItem;
    PairingWindow m_panel;
    std::unique_ptr<UpdateChecker> m_updates;
    std::unique_ptr<Onboarding> m_onboarding;
    std::unique_ptr<TrayMenu> m_tray;
};

} // namespace tessil
