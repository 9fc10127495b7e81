// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Defaults.h"
#include "server/TessilServer.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tessil {

class LoginItem;

struct OnboardingParts {
    TessilServer& server;
    Defaults& defaults;
    LoginItem& loginItem;
    // Encoded in the QR code; its host is named in the text.
    QUrl productPage;
    // While input cannot reach the desktop: what is missing and how to fix it, and the button's action.
    std::function<std::string()> whatIsMissing;
    std::function<void()> promptForAccessibility;
    // Whether screen peek may capture the screen, asked again every 1.5 seconds while the window is open.
    std::function<bool()> screenAllowed = [] { return true; };
};

// The first-run window: the three steps before a phone can drive this computer (control, the phone app, the
// first pairing), the optional screen peek and opening at login. Each step turns done by itself as the server's
// status changes. Its main button records that onboarding is finished; its close button does not.
class Onboarding final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view onboardedKey = "onboarded";

    explicit Onboarding(OnboardingParts parts, QObject* parent = nullptr);
    ~Onboarding() override;

    // Opens the window, made on the first call and kept, or brings it forward.
    void show();
    // Where there is no tray to quit from, the window offers Quit as well.
    void offerQuit(std::function<void()> quit);

    QWidget* window() const;

private:
    class Window;

    void finish();

    OnboardingParts m_parts;
    std::function<void()> m_quit;
    std::unique_ptr<Window> m_window;
};

} // namespace tessil
