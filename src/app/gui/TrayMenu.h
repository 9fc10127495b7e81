// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/TessilServer.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tessil {

class LoginItem;

// What the tray menu does beyond the server.
struct TrayActions {
    std::function<void()> quit;
    std::function<void()> showSetup;
    std::function<void()> checkForUpdates;
    // While input cannot reach the desktop: one line saying what is missing and how to fix it here, and what
    // choosing it does.
    std::function<std::string()> whatIsMissing;
    std::function<void()> promptForAccessibility;
};

// The program's icon in the tray and its menu, redrawn as the server's status changes.
class TrayMenu final : public QObject {
    Q_OBJECT

public:
    enum class State {
        untrusted,
        connected,
        idle,
    };

    TrayMenu(TessilServer& server, LoginItem& loginItem, TrayActions actions, QObject* parent = nullptr);
    ~TrayMenu() override;

    // Shows the icon, where the desktop has a tray.
    void show();

    static State state(const TessilServer& server);
    static QIcon icon(State state);
    static QString statusLine(const TessilServer& server);

    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }

private:
    QString label(const QString& text) const;
    QAction* addText(QMenu& menu, const QString& text) const;
    void rebuild();
    void rebuildPhones();
    void refreshIcon();

    TessilServer& m_server;
    LoginItem& m_loginItem;
    TrayActions m_actions;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QMenu* m_phones = nullptr;
    QAction* m_openAtLogin = nullptr;
    bool m_dbusMenu = false;
};

} // namespace tessil
