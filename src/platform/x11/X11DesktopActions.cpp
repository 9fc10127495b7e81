// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11DesktopActions.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <xcb/dpms.h>
#include <xcb/xcb_ewmh.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace tessil {

// Sends each action down one of two routes. Overview and locking go out as bus calls through
// m_calls, with the next fallback passed along as a callback; workspaces and display power go
// straight to the X server. The X route shares m_display, opened on first need by connected(),
// which has to return true before the other methods touch it.
X11DesktopActions::X11DesktopActions(EventService& events, BusActionCalls::Report report)
    : m_events(events)
    , m_calls(std::move(report))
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
        m_calls.lockScreen(
            BusActionCalls::freedesktopScreenSaver, {}, [] { QProcess::startDetached("xdg-screensaver", { "lock" }); });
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
    // Set before the lambda below copies the message, so that the copy carries the flag as well.
    kwin.setAutoStartService(false);
    const auto action = frontApplicationOnly ? SystemAction::applicationWindows : SystemAction::overview;
    // The callbacks nest in the order of the fallbacks: KWin is tried from GNOME's, the Super key
    // from KWin's. They can run after this method has returned, so action and kwin are captured by
    // value.
    m_calls.call(action, BusActionCalls::Bus::session, gnome, {}, {}, [this, action, kwin] {
        m_calls.call(
            action, BusActionCalls::Bus::session, kwin, {}, {}, [this] { m_events.pressKeysym(XKB_KEY_Super_L, {}); });
    });
}

std::string X11DesktopActions::whyUnavailable()
{
    // Comes first because hasDpms() uses the connection, and because m_whyNoDisplay is current
    // only right after connected() has failed.
    if (!connected())
        return "desktop actions cannot reach the display: " + m_whyNoDisplay;
    if (!hasDpms())
        return "the display cannot be turned off: the X server has no DPMS";
    return {};
}

bool X11DesktopActions::connected()
{
    // An XCB connection that has failed stays failed, so it is dropped and a new one opened in the
    // same call.
    if (m_display && m_display->broken())
        m_display.reset();
    if (!m_display) {
        auto display = openX11Display();
        if (!display) {
            m_whyNoDisplay = display.error();
            return false;
        }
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
    // If the first reply fails, the second request is not made; known is then false and the zeros
    // above go unused.
    const bool known = xcb_ewmh_get_number_of_desktops_reply(
                           &ewmh, xcb_ewmh_get_number_of_desktops(&ewmh, m_display->screenNumber), &count, nullptr)
        && xcb_ewmh_get_current_desktop_reply(
            &ewmh, xcb_ewmh_get_current_desktop(&ewmh, m_display->screenNumber), &current, nullptr);
    // Signed and wider than the counters, so that stepping left from workspace 0 gives -1 and is
    // refused instead of wrapping round. With 4 workspaces, stepping right from 3 gives 4, which
    // is refused too.
    const auto target = static_cast<std::int64_t>(current) + step;
    if (known && target >= 0 && target < static_cast<std::int64_t>(count)) {
        xcb_ewmh_request_change_current_desktop(
            &ewmh, m_display->screenNumber, static_cast<std::uint32_t>(target), XCB_CURRENT_TIME);
        // No reply is awaited here, so without the flush the request could stay in XCB's buffer.
        xcb_flush(m_display->get());
    }
    // Frees what the atom setup allocated inside ewmh; the connection itself stays open in
    // m_display.
    xcb_ewmh_connection_wipe(&ewmh);
}

// Needs an open m_display. The extension can be present on a server whose display cannot use it,
// so both are asked; a failed reply counts as no.
bool X11DesktopActions::hasDpms()
{
    auto* connection = m_display->get();
    const auto* dpms = xcb_get_extension_data(connection, &xcb_dpms_id);
    if (dpms == nullptr || !dpms->present)
        return false;
    XcbReply<xcb_dpms_capable_reply_t> capable(
        xcb_dpms_capable_reply(connection, xcb_dpms_capable(connection), nullptr));
    return capable && capable->capable;
}

void X11DesktopActions::turnDisplayOff()
{
    if (!connected() || !hasDpms())
        return;
    auto* connection = m_display->get();
    // Forcing a level needs DPMS on; the next input turns the display back on.
    xcb_dpms_enable(connection);
    xcb_dpms_force_level(connection, XCB_DPMS_DPMS_MODE_OFF);
    xcb_flush(connection);
}

} // namespace tessil
