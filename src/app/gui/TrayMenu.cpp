// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/TrayMenu.h"

#include "app/gui/DisplayText.h"
#include "app/gui/LoginItem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QMenu>
#include <QSystemTrayIcon>

// The icons live in this library; a static library's resources are registered by hand.
static void registerTrayIcons()
{
    Q_INIT_RESOURCE(icons);
}

namespace tessil {

namespace {

    QString joinedNames(const std::vector<std::string>& names)
    {
        QStringList shown;
        for (const auto& name : names)
            shown << displayName(name);
        return shown.join(QStringLiteral(", "));
    }

    // Whether Qt hands the menu to a StatusNotifierItem host on the session bus (as com.canonical.dbusmenu)
    // rather than drawing it itself: the test Qt makes before it creates its tray icon.
    bool menuExportedOverDBus()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher))
            return false;
        QDBusInterface host(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
        return host.property("IsStatusNotifierHostRegistered").toBool();
    }

    // A program that others could replace is not offered to open at login, though an entry already there can
    // still be switched off; the tip says why.
    void showLoginItem(QAction& toggle, const LoginItem& item)
    {
        toggle.setChecked(item.enabled());
        const QString why = item.whyUnavailable();
        toggle.setEnabled(why.isEmpty() || toggle.isChecked());
        toggle.setToolTip(why);
    }

} // namespace

// A label that shows its text exactly, "&" and "_" included, wherever the menu is drawn. Qt's own menus take
// "&&" for "&". Qt's export to dbusmenu instead turns the first "&" into dbusmenu's mnemonic "_" and passes the
// rest unchanged, while dbusmenu reads "_" as a mnemonic and "__" as "_": there the label starts with a mnemonic
// on an invisible word joiner, so every "&" after it stays as it is, and underscores are doubled.
QString TrayMenu::label(const QString& text) const
{
    if (!m_dbusMenu)
        return menuLabel(text);
    if (!text.contains(QLatin1Char('&')) && !text.contains(QLatin1Char('_')))
        return text;
    QString escaped = text;
    escaped.replace(QLatin1String("_"), QLatin1String("__"));
    return QStringLiteral("&\u2060") + escaped;
}

QAction* TrayMenu::addText(QMenu& menu, const QString& text) const
{
    QAction* action = menu.addAction(label(text));
    action->setEnabled(false);
    return action;
}

TrayMenu::TrayMenu(TessilServer& server, LoginItem& loginItem, TrayActions actions, QObject* parent)
    : QObject(parent)
    , m_server(server)
    , m_loginItem(loginItem)
    , m_actions(std::move(actions))
    , m_menu(std::make_unique<QMenu>())
{
    registerTrayIcons();
    m_dbusMenu = menuExportedOverDBus();
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_menu->setAccessibleName(QStringLiteral("Tessil"));
    m_phones = new QMenu(QStringLiteral("Paired Phones"), m_menu.get());
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setContextMenu(m_menu.get());
    for (auto changed : { &TessilServer::trustedChanged, &TessilServer::connectedDevicesChanged,
             &TessilServer::lastErrorChanged, &TessilServer::phonesChanged })
        // Queued: forgetting from the menu changes the phones while the chosen entry is still being handled.
        connect(&m_server, changed, this, &TrayMenu::rebuild, Qt::QueuedConnection);
    // The autostart entry may change elsewhere: the toggle reads it whenever the menu opens.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        if (m_openAtLogin)
            showLoginItem(*m_openAtLogin, m_loginItem);
    });
    rebuild();
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::show()
{
    m_tray->show();
}

TrayMenu::State TrayMenu::state(const TessilServer& server)
{
    if (!server.trusted())
        return State::untrusted;
    if (!server.connectedDevices().empty())
        return State::connected;
    return State::idle;
}

QIcon TrayMenu::icon(State state)
{
    registerTrayIcons();
    const char* name = state == State::untrusted ? "tessil-untrusted"
        : state == State::connected              ? "tessil-connected"
                                                 : "tessil-idle";
    const QString file = QStringLiteral(":/tessil/%1.svg").arg(QLatin1String(name));
    // The installed theme's icon where there is one, so the desktop's own look wins.
    return QIcon::fromTheme(QLatin1String(name), QIcon(file));
}

QString TrayMenu::statusLine(const TessilServer& server)
{
    if (!server.connectedDevices().empty())
        return QStringLiteral("Connected to ") + joinedNames(server.connectedDevices());
    if (server.lastError())
        return QStringLiteral("Can’t start: ") + displayName(*server.lastError());
    if (server.hasPairedPhones())
        return QStringLiteral("Ready for your phone");
    return QStringLiteral("Open Tessil on your phone to pair");
}

void TrayMenu::rebuild()
{
    m_menu->clear();
    m_openAtLogin = nullptr;
    addText(*m_menu, statusLine(m_server));
    if (!m_server.trusted()) {
        std::string missing = m_actions.whatIsMissing ? m_actions.whatIsMissing() : std::string();
        const QString label
            = missing.empty() ? QStringLiteral("Allow Control of This Computer…") : displayName(missing);
        QAction* allow = m_menu->addAction(this->label(label));
        allow->setObjectName(QStringLiteral("allowControl"));
        connect(allow, &QAction::triggered, this, [this] {
            if (m_actions.promptForAccessibility)
                m_actions.promptForAccessibility();
        });
    }
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Check for Updates…")), &QAction::triggered, this, [this] {
        if (m_actions.checkForUpdates)
            m_actions.checkForUpdates();
    });
    connect(m_menu->addAction(QStringLiteral("Setup…")), &QAction::triggered, this, [this] {
        if (m_actions.showSetup)
            m_actions.showSetup();
    });
    m_openAtLogin = m_menu->addAction(QStringLiteral("Open at Login"));
    m_openAtLogin->setCheckable(true);
    showLoginItem(*m_openAtLogin, m_loginItem);
    connect(m_openAtLogin, &QAction::triggered, this, [this](bool on) {
        m_loginItem.setEnabled(on);
        showLoginItem(*m_openAtLogin, m_loginItem);
    });
    m_menu->addSeparator();
    m_menu->addMenu(m_phones);
    rebuildPhones();
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Tessil"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    refreshIcon();
}

void TrayMenu::rebuildPhones()
{
    m_phones->clear();
    const auto& phones = m_server.phones();
    if (phones.empty())
        addText(*m_phones, QStringLiteral("No phones paired"));
    for (const auto& phone : phones) {
        QAction* forget
            = m_phones->addAction(label(QStringLiteral("Forget “") + displayName(phone.name) + QStringLiteral("”")));
        connect(forget, &QAction::triggered, this, [this, id = phone.id] { m_server.forget(id); });
    }
    if (phones.size() >= 2) {
        m_phones->addSeparator();
        connect(m_phones->addAction(QStringLiteral("Forget All Phones")), &QAction::triggered, this,
            [this] { m_server.forgetAll(); });
    }
}

void TrayMenu::refreshIcon()
{
    const State now = state(m_server);
    m_tray->setIcon(icon(now));
    m_tray->setToolTip(QStringLiteral("Tessil — ") + statusLine(m_server));
}

} // namespace tessil
