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

    // A kglobalaccel that hangs is not waited for long: the status is read while the input thread starts.
    constexpr int probeTimeoutMilliseconds = 1000;

    // An action that is carried out by one of KDE's global shortcuts. The component and name must
    // be spelled exactly as kglobalaccel has them, and what opens the message when the shortcut is
    // not to be had.
    struct Shortcut {
        SystemAction action;
        const char* component;
        const char* name;
        const char* what;
    };

    // Both perform() and whyUnavailable() walk this table, so a new row is probed at once, but
    // perform() also needs a case for its action. Changing desktops and locking have calls of
    // their own and are not probed.
    constexpr Shortcut shortcuts[] = {
        { SystemAction::overview, "kwin", "Overview", "the overview of windows cannot be shown" },
        { SystemAction::applicationWindows, "kwin", "ExposeClass",
            "the windows of the front application cannot be shown" },
        { SystemAction::sleepDisplay, "org_kde_powerdevil", "Turn Off Screen", "the display cannot be turned off" },
    };

    // The component is put into the path unescaped, so it may hold only what a D-Bus path allows:
    // letters, digits and underscores. "kwin" gives /component/kwin.
    QString componentPath(const char* component)
    {
        return QStringLiteral("/component/") + QLatin1String(component);
    }

    std::string noSuchShortcut(const std::string& what, const char* shortcut, const char* component)
    {
        return what + ": KDE's global shortcuts offer no \"" + shortcut + "\" of " + component;
    }

    // KWin's virtual desktops in their order: (position, id, name).
    std::vector<QString> desktopIDs(const QDBusArgument& argument)
    {
        std::vector<std::pair<int, QString>> found;
        argument.beginArray();
        while (!argument.atEnd()) {
            int position = 0;
            QString id, name;
            argument.beginStructure();
            // The name is not used, but the structure has to be read to its end.
            argument >> position >> id >> name;
            argument.endStructure();
            found.emplace_back(position, id);
        }
        argument.endArray();
        // The position comes first in each pair and so decides the order; the id would only break
        // a tie.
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
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out an action without a case.
    switch (action) {
    case SystemAction::overview:
    case SystemAction::applicationWindows:
    case SystemAction::sleepDisplay:
        for (const auto& shortcut : shortcuts) {
            if (shortcut.action == action)
                invokeShortcut(shortcut.action, shortcut.component, shortcut.name, shortcut.what);
        }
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
    }
}

std::string KdeDesktopActions::whyUnavailable()
{
    std::string why;
    for (const auto& shortcut : shortcuts) {
        // Asked directly and with a wait, not through m_calls, because the answer is this method's
        // return value. Each row waits on its own: with three rows, a kglobalaccel that hangs
        // costs up to three seconds.
        const auto reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall("org.kde.kglobalaccel", componentPath(shortcut.component),
                "org.kde.kglobalaccel.Component", "shortcutNames"),
            QDBus::Block, probeTimeoutMilliseconds);
        // An error, a timeout and a list without the name all count as a missing shortcut. Only
        // the missing ones add to the text, so an empty result means that all were found.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().first().toStringList().contains(QString::fromUtf8(shortcut.name)))
            continue;
        why += (why.empty() ? "" : "; ") + noSuchShortcut(shortcut.what, shortcut.name, shortcut.component);
    }
    return why;
}

// kglobalaccel says "no such shortcut" as a successful call that does nothing: the component's shortcut names are
// asked first.
void KdeDesktopActions::invokeShortcut(
    SystemAction action, const char* component, const char* shortcut, const std::string& what)
{
    const QString path = componentPath(component);
    auto names = QDBusMessage::createMethodCall(
        "org.kde.kglobalaccel", path, "org.kde.kglobalaccel.Component", "shortcutNames");
    const QString name = QString::fromUtf8(shortcut);
    // This text names the shortcut and its component and goes with the look-up; the invocation
    // further down carries only what, since by then the shortcut is known to exist.
    const std::string whyNot = noSuchShortcut(what, shortcut, component);
    // The handler holds copies of the path, the name and the texts, so it does not depend on this
    // method's locals when the reply is handled. It does use this object, which must still be
    // there.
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
    // The sign of step picks the action that the calls are made for; step itself is the distance
    // moved.
    const auto action = step < 0 ? SystemAction::workspaceLeft : SystemAction::workspaceRight;
    const std::string what = "virtual desktops cannot be changed";
    // GetAll brings the current desktop and the list in one reply. With two separate reads, a
    // change in between could leave a current desktop that does not fit the list.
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
            // If the property is missing or of another type, ids stays empty; the current desktop
            // is then not found and nothing is changed.
            if (all.canConvert<QDBusArgument>())
                ids = desktopIDs(all.value<QDBusArgument>());
            const auto at = std::find(ids.begin(), ids.end(), current);
            if (at == ids.end())
                return;
            // The difference is signed, so a step left from the first desktop gives -1 and is
            // caught below. With three desktops, a step right from index 1 gives 2 and is made;
            // from index 2 it gives 3, which is not below the size, and nothing happens.
            const auto target = (at - ids.begin()) + step;
            if (target < 0 || target >= static_cast<long>(ids.size()))
                return;
            auto set = QDBusMessage::createMethodCall(
                "org.kde.KWin", "/VirtualDesktopManager", "org.freedesktop.DBus.Properties", "Set");
            // Properties.Set takes its value as a variant, hence the QDBusVariant: a plain string
            // would change the call's signature from ssv to sss.
            set << QStringLiteral("org.kde.KWin.VirtualDesktopManager") << QStringLiteral("current")
                << QVariant::fromValue(QDBusVariant(ids[static_cast<std::size_t>(target)]));
            m_calls.call(action, BusActionCalls::Bus::session, set, what);
        });
}

// The session's screen saver is KDE's screen locker.
void KdeDesktopActions::lockScreen()
{
    // Only the screen saver to ask and the words for a failure are chosen here; the locking itself
    // is left to m_calls.
    m_calls.lockScreen(BusActionCalls::freedesktopScreenSaver,
        "the screen cannot be locked: neither logind nor KDE's screen locker answers");
}

} // namespace tessil
