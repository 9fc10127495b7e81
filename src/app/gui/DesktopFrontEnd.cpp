// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/DesktopFrontEnd.h"

#include "app/gui/Relocation.h"
#include "platform/report/Report.h"

#include <QCoreApplication>
#include <QDir>
#include <QSystemTrayIcon>

#include <cstdio>

namespace tessil {

// The parts are kept from construction on, but the update checker, onboarding window and tray menu
// are made only in start(), which needs the server. relocate() uses just the parts, so it can run
// before that. Calls that may come before start() therefore test whether their object exists. The
// tray's actions reach the other two through this object, so it must stay in place while they are
// in use.
DesktopFrontEnd::DesktopFrontEnd(Parts parts)
    : m_parts(std::move(parts))

{ }

DesktopFrontEnd::~DesktopFrontEnd() = default;

bool DesktopFrontEnd::relocate()
{
    // The first argument is the program's own name, so mid(1) passes on only what the user added.
    Relocation relocation(RelocationParts {
        .defaults = m_parts.defaults,
        .program = QCoreApplication::applicationFilePath(),
        .home = QDir::homePath(),
        .arguments = QCoreApplication::arguments().mid(1),
    });
    return relocation.moveIfNeeded();
}

void DesktopFrontEnd::start(TessilServer& server)
{
    m_updates = std::make_unique<UpdateChecker>(QUrl(QString::fromStdString(m_parts.updateFeedURL)), m_parts.version);
    m_onboarding = std::make_unique<Onboarding>(OnboardingParts {
        .server = server,
        .defaults = m_parts.defaults,
        .loginItem = m_loginItem,
        .productPage = QUrl(QString::fromStdString(m_parts.productPageURL)),
        .whatIsMissing = m_parts.whatIsMissing,
        .promptForAccessibility = m_parts.promptForAccessibility,
    });
    // The actions look up the members when they are chosen, so a checker replaced by
    // setUpdateFeed() is the one used.
    m_tray = std::make_unique<TrayMenu>(server, m_loginItem,
        TrayActions {
            .quit = m_parts.quit,
            .showSetup = [this] { m_onboarding->show(); },
            .checkForUpdates = [this] { m_updates->checkAndTell(); },
            .whatIsMissing = m_parts.whatIsMissing,
            .promptForAccessibility = m_parts.promptForAccessibility,
        });

    bool showOnboarding = false;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray->show();
    } else {
        // Without a tray the window is the only way to reach the program, and to quit it.
        report::info("No system tray on this desktop: Tessil shows its window instead", reportDesktop());
        m_onboarding->offerQuit(m_parts.quit);
        showOnboarding = true;
    }
    auto onboarded = m_parts.defaults.value(Onboarding::onboardedKey);
    // Onboarding counts as finished only if the stored value is there, is a boolean and is true.
    // The type is tested before get<bool>(), which throws on another type.
    if (!onboarded || !onboarded->is_boolean() || !onboarded->get<bool>() || !server.trusted())
        showOnboarding = true;
    if (showOnboarding)
        m_onboarding->show();
}

void DesktopFrontEnd::setUpdateFeed(const std::string& url)
{
    m_parts.updateFeedURL = url;
    // Before start() there is no checker to replace; start() will build it from the address stored
    // above.
    if (m_updates)
        m_updates = std::make_unique<UpdateChecker>(QUrl(QString::fromStdString(url)), m_parts.version);
}

void DesktopFrontEnd::reopen()
{
    if (m_onboarding)
        m_onboarding->show();
}

} // namespace tessil
