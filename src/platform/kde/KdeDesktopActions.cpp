// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kde/KdeDesktopActions.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tessil {

namespace {

    // KWin's virtual desktops in their order: (position, id, name).
    std::vector<QString> desktopIDs(const QDBusArgument& argument)
    {
        std::vector<std::pair<int, QString>> found;
        argument.beginArray();
        while (!argument.atEnd()) {
            int position = 0;
            QString id, name;
            argument.beginStructure();
            argument >> position >> id >> name;
            argument.endStructure();
            found.emplace_back(position, id);
        }
        argument.endArray();
        std::sort(found.begin(), found.end());
        std::vector<QString> ids;
        for (auto& [position, id] : found)
            ids.push_back(id);
        return ids;
    }

} // namespace

KdeDesktopActions::KdeDesktopActions(BusActionCalls::Report report)
    : m_calls(std::move(report))
{ }

void KdeDesktopActions::perform(SystemAction action)
{
    switch (action) {
    case SystemAction::overview:
        invokeShortcut(action, "kwin", "Overview", "the overview of windows cannot be shown");
        break;
    case SystemAction::applicationWindows:
        invokeShortcut(action, "kwin", "ExposeClass", "the windows of the front application cannot be shown");
        break;
    case SystemAction::workspaceLeft:
        switchDesktop(-1);
        break;
    case SystemAction::workspaceRight:
        switchDesktop(1);
        break;
    case SystemAction::lockScreen:
        lockScreen();
        break;
    case SystemAction::sleepDisplay:
        invokeShortcut(action, "org_kde_powerdevil", "Turn Off Screen", "the display cannot be turned off");
        break;
    }
}

// kglobalaccel says "no such shortcut" as a successful call that does nothing: the component's shortcut names are
// asked first.
void KdeDesktopActions::invokeShortcut(
    SystemAction action, const char* component, const char* shortcut, const std::string& what)
{
    const QString path = QStringLiteral("/component/") + QLatin1String(component);
    auto names = QDBusMessage::createMethodCall(
        "org.kde.kglobalaccel", path, "org.kde.kglobalaccel.Component", "shortcutNames");
    const QString name = QString::fromUtf8(shortcut);
    const std::string whyNot = what + ": KDE's global shortcuts offer no \"" + shortcut + "\" of " + component;
    m_calls.call(action, BusActionCalls::Bus::session, names, whyNot,
        [this, action, path, name, whyNot, what](const QDBusMessage& reply) {
            if (reply.arguments().isEmpty() || !reply.arguments().first().toStringList().contains(name)) {
                m_calls.unavailable(action, whyNot);
                return;
            }
            auto invoke = QDBusMessage::createMethodCall(
                "org.kde.kglobalaccel", path, "org.kde.kglobalaccel.Component", "invokeShortcut");
            invoke << name;
            m_calls.call(action, BusActionCalls::Bus::session, invoke, what);
        });
}

// The desktop before or after the current one in KWin's order; nothing past the first or the last.
void KdeDesktopActions::switchDesktop(int step)
{
    const auto action = step < 0 ? SystemAction::workspaceLeft : SystemAction::workspaceRight;
    const std::string what = "virtual desktops cannot be changed";
    auto get = QDBusMessage::createMethodCall(
        "org.kde.KWin", "/VirtualDesktopManager", "org.freedesktop.DBus.Properties", "GetAll");
    get << QStringLiteral("org.kde.KWin.VirtualDesktopManager");
    m_calls.call(
        action, BusActionCalls::Bus::session, get, what, [this, action, step, what](const QDBusMessage& reply) {
            if (reply.arguments().isEmpty())
                return;
            const auto properties = qdbus_cast<QVariantMap>(reply.arguments().first());
            const auto current = properties.value(QStringLiteral("current")).toString();
            const auto all = properties.value(QStringLiteral("desktops"));
            std::vector<QString> ids;
            if (all.canConvert<QDBusArgument>())
                ids = desktopIDs(all.value<QDBusArgument>());
            const auto at = std::find(ids.begin(), ids.end(), current);
            if (at == ids.end())
                return;
            const auto target = (at - ids.begin()) + step;
            if (target < 0 || target >= static_cast<long>(ids.size()))
                return;
            auto set = QDBusMessage::createMethodCall(
                "org.kde.KWin", "/VirtualDesktopManager", "org.freedesktop.DBus.Properties", "Set");
            set << QStringLiteral("org.kde.KWin.VirtualDesktopManager") << QStringLiteral("current")
                << QVariant::fromValue(QDBusVariant(ids[static_cast<std::size_t>(target)]));
            m_calls.call(action, BusActionCalls::Bus::session, set, what);
        });
}

// logind first, then the session's screen saver; when neither answers, the user is told.
void KdeDesktopActions::lockScreen()
{
    const auto logind = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session", "Lock");
    m_calls.call(SystemAction::lockScreen, BusActionCalls::Bus::system, logind, {}, {}, [this] {
        const auto saver = QDBusMessage::createMethodCall(
            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Lock");
        m_calls.call(SystemAction::lockScreen, BusActionCalls::Bus::session, saver,
            "the screen cannot be locked: neither logind nor KDE's screen locker answers");
    });
}

} // namespace tessil
