// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeDesktopActions.h"

#include "platform/gnome/GnomeShellExtension.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>

namespace tessil {

namespace {

    QDBusMessage extensionCall(const char* method)
    {
        return gnomeExtensionMethod(method);
    }

    std::string installTheExtension()
    {
        return std::string("install and enable the GNOME Shell extension ") + gnomeExtensionUUID;
    }

    std::string workspacesUnavailable()
    {
        return "workspaces cannot be changed: " + installTheExtension();
    }

    // A shell that hangs is not waited for long: the status is read while the input thread starts.
    constexpr int probeTimeoutMilliseconds = 1000;

} // namespace

GnomeDesktopActions::GnomeDesktopActions(BusActionCalls::Report report)
    : m_calls(std::move(report))
{ }

void GnomeDesktopActions::perform(SystemAction action)
{
    switch (action) {
    case SystemAction::overview:
    case SystemAction::applicationWindows:
        showOverview(action);
        break;
    case SystemAction::workspaceLeft:
        switchWorkspace(-1);
        break;
    case SystemAction::workspaceRight:
        switchWorkspace(1);
        break;
    case SystemAction::lockScreen:
        lockScreen();
        break;
    case SystemAction::sleepDisplay:
        turnDisplayOff();
        break;
    }
}

// The extension first; without it, the shell's own property, which GNOME 43 still lets programs set.
void GnomeDesktopActions::showOverview(SystemAction action)
{
    callExtension(action, extensionCall("ShowOverview"), {}, [this, action] {
        auto set = QDBusMessage::createMethodCall(
            "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set");
        set << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive")
            << QVariant::fromValue(QDBusVariant(true));
        m_calls.call(action, BusActionCalls::Bus::session, set, "the overview of windows cannot be shown");
    });
}

// A call the extension refuses is sent again once this connection has registered with it; what fails then is
// onError's, else reported as what cannot be done.
void GnomeDesktopActions::callExtension(
    SystemAction action, const QDBusMessage& message, const std::string& what, std::function<void()> onError)
{
    m_calls.call(action, BusActionCalls::Bus::session, message, what, {}, [this, action, message, what, onError] {
        m_calls.call(
            action, BusActionCalls::Bus::session, gnomeExtensionRegistration(), what,
            [this, action, message, what, onError](const QDBusMessage&) {
                m_calls.call(action, BusActionCalls::Bus::session, message, what, {}, onError);
            },
            onError);
    });
}

void GnomeDesktopActions::switchWorkspace(int step)
{
    const auto action = step < 0 ? SystemAction::workspaceLeft : SystemAction::workspaceRight;
    auto message = extensionCall("SwitchWorkspace");
    message << step;
    callExtension(action, message, workspacesUnavailable());
}

void GnomeDesktopActions::lockScreen()
{
    m_calls.lockScreen(BusActionCalls::gnomeScreenSaver,
        "the screen cannot be locked: neither logind nor GNOME's screen saver answers");
}

// The overview, locking and the display have ways of the shell's own; only the workspaces need the extension.
std::string GnomeDesktopActions::whyUnavailable()
{
    const auto reply = callGnomeExtension(extensionCall("Workspace"), probeTimeoutMilliseconds);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    // Installed and enabled, but for another tessil: its own words say which.
    if (QDBusError(reply).type() == QDBusError::AccessDenied)
        return "workspaces cannot be changed: " + reply.errorMessage().toStdString();
    return workspacesUnavailable();
}

// Power save mode 3 is off; mutter turns the display on again at the next input.
void GnomeDesktopActions::turnDisplayOff()
{
    auto set = QDBusMessage::createMethodCall(
        "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.freedesktop.DBus.Properties", "Set");
    set << QStringLiteral("org.gnome.Mutter.DisplayConfig") << QStringLiteral("PowerSaveMode")
        << QVariant::fromValue(QDBusVariant(3));
    m_calls.call(SystemAction::sleepDisplay, BusActionCalls::Bus::session, set, "the display cannot be turned off");
}

} // namespace tessil
