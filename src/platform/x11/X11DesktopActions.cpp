// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11DesktopActions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>

#include <xcb/dpms.h>
#include <xcb/xcb_ewmh.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <functional>

namespace tessil {

namespace {

    // A bus that does not answer within this gives way to the next way of doing the action.
    constexpr int callTimeoutMilliseconds = 2000;

    enum class Bus {
        session,
        system,
    };

    struct Call {
        Bus bus;
        QDBusMessage message;
    };

    // Sends the calls one after the other until one succeeds; when all fail, runs the fallback. The next
    // call is sent from the event loop when the previous reply (or its error) arrives.
    void firstThatAnswers(std::vector<Call> calls, std::function<void()> fallback)
    {
        if (calls.empty()) {
            if (fallback)
                fallback();
            return;
        }
        auto call = calls.front();
        calls.erase(calls.begin());
        auto connection = call.bus == Bus::system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
        auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call.message, callTimeoutMilliseconds));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            [calls = std::move(calls), fallback = std::move(fallback)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                if (finished->isError())
                    firstThatAnswers(std::move(calls), std::move(fallback));
            });
    }

} // namespace

struct X11DesktopActions::Shared {
    EventService* events;
};

X11DesktopActions::X11DesktopActions(EventService& events)
    : m_shared(std::make_shared<Shared>(Shared { &events }))
{ }

X11DesktopActions::~X11DesktopActions() = default;

void X11DesktopActions::perform(SystemAction action)
{
    switch (action) {
    case SystemAction::overview:
        showOverview(false);
        break;
    case SystemAction::applicationWindows:
        showOverview(true);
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

void X11DesktopActions::showOverview(bool frontApplicationOnly)
{
    // GNOME Shell has one overview for both.
    auto gnome = QDBusMessage::createMethodCall(
        "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set");
    gnome << QString("org.gnome.Shell") << QString("OverviewActive") << QVariant::fromValue(QDBusVariant(true));
    auto kwin = QDBusMessage::createMethodCall(
        "org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component", "invokeShortcut");
    kwin << QString(frontApplicationOnly ? "ExposeClass" : "Overview");
    // Only a shell that runs counts: the bus must not start KDE's shortcut service in another desktop's session
    // because its files are installed, where it would take the call and do nothing.
    gnome.setAutoStartService(false);
    kwin.setAutoStartService(false);
    std::weak_ptr<Shared> shared = m_shared;
    firstThatAnswers({ { Bus::session, gnome }, { Bus::session, kwin } }, [shared] {
        if (auto alive = shared.lock())
            alive->events->pressKeysym(XKB_KEY_Super_L, {});
    });
}

void X11DesktopActions::lockScreen()
{
    const auto logind = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session", "Lock");
    const auto screenSaver = QDBusMessage::createMethodCall(
        "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Lock");
    firstThatAnswers({ { Bus::system, logind }, { Bus::session, screenSaver } },
        [] { QProcess::startDetached("xdg-screensaver", { "lock" }); });
}

bool X11DesktopActions::connected()
{
    if (m_display && m_display->broken())
        m_display.reset();
    if (!m_display) {
        if (auto display = openX11Display())
            m_display = std::move(*display);
    }
    return m_display.has_value();
}

// Clamped at the first and last workspace, as the phone's own desktop does.
void X11DesktopActions::switchWorkspace(int step)
{
    if (!connected())
        return;
    xcb_ewmh_connection_t ewmh {};
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(m_display->get(), &ewmh), nullptr))
        return;
    std::uint32_t count = 0;
    std::uint32_t current = 0;
    const bool known = xcb_ewmh_get_number_of_desktops_reply(
                           &ewmh, xcb_ewmh_get_number_of_desktops(&ewmh, m_display->screenNumber), &count, nullptr)
        && xcb_ewmh_get_current_desktop_reply(
            &ewmh, xcb_ewmh_get_current_desktop(&ewmh, m_display->screenNumber), &current, nullptr);
    const auto target = static_cast<std::int64_t>(current) + step;
    if (known && target >= 0 && target < static_cast<std::int64_t>(count)) {
        xcb_ewmh_request_change_current_desktop(
            &ewmh, m_display->screenNumber, static_cast<std::uint32_t>(target), XCB_CURRENT_TIME);
        xcb_flush(m_display->get());
    }
    xcb_ewmh_connection_wipe(&ewmh);
}

void X11DesktopActions::turnDisplayOff()
{
    if (!connected())
        return;
    auto* connection = m_display->get();
    const auto* dpms = xcb_get_extension_data(connection, &xcb_dpms_id);
    if (dpms == nullptr || !dpms->present)
        return;
    XcbReply<xcb_dpms_capable_reply_t> capable(
        xcb_dpms_capable_reply(connection, xcb_dpms_capable(connection), nullptr));
    if (!capable || !capable->capable)
        return;
    // Forcing a level needs DPMS on; the next input turns the display back on.
    xcb_dpms_enable(connection);
    xcb_dpms_force_level(connection, XCB_DPMS_DPMS_MODE_OFF);
    xcb_flush(connection);
}

} // namespace tessil
