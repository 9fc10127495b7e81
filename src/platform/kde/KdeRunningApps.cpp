// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kde/KdeRunningApps.h"

#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <wayland/plasma-window-management-client.h>

#include <algorithm>
#include <chrono>

namespace tessil {

namespace {

    constexpr const char* cannotRead = "the list of running applications cannot be read: ";
    // The highest version whose events the listeners below handle.
    constexpr std::uint32_t managementVersion = 16;
    constexpr std::uint32_t hidden
        = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_SKIPTASKBAR | ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_SKIPSWITCHER;

} // namespace

KdeRunningApps::KdeRunningApps(DesktopEntries desktopEntries)
    : GroupedWindowApps(std::move(desktopEntries))
{
    connected();
}

KdeRunningApps::~KdeRunningApps()
{
    disconnect();
}

bool KdeRunningApps::connected()
{
    std::unique_ptr<WaylandConnection> connection;
    const auto state = WaylandConnection::reconnect(m_connection, connection, m_whyNot, cannotRead, [this] {
        disconnect();
        changed();
    });
    if (state != WaylandConnection::Reconnection::opened)
        return state == WaylandConnection::Reconnection::live;
    auto* manager = static_cast<org_kde_plasma_window_management*>(
        connection->bindGlobal(&org_kde_plasma_window_management_interface, managementVersion));
    if (!manager) {
        m_whyNot = std::string(cannotRead)
            + "KWin does not grant org_kde_plasma_window_management to this program (its desktop file must name "
              "the program's full path in Exec and list the protocol in X-KDE-Wayland-Interfaces)";
        return false;
    }
    m_whyNot.clear();
    m_connection = std::move(connection);
    m_manager = manager;
    QObject::connect(m_connection.get(), &WaylandConnection::lost, m_connection.get(), [this] { changed(); });
    static const org_kde_plasma_window_management_listener listener {
        .show_desktop_changed = [](void*, org_kde_plasma_window_management*, std::uint32_t) {},
        .window =
            [](void* data, org_kde_plasma_window_management* told, std::uint32_t id) {
                // From version 13 on the same window comes again with its uuid, the id being deprecated.
                if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(told)) >= 13)
                    return;
                static_cast<KdeRunningApps*>(data)->addWindow(org_kde_plasma_window_management_get_window(told, id));
            },
        .stacking_order_changed = [](void*, org_kde_plasma_window_management*, wl_array*) {},
        .stacking_order_uuid_changed = [](void*, org_kde_plasma_window_management*, const char*) {},
        .window_with_uuid =
            [](void* data, org_kde_plasma_window_management* told, std::uint32_t, const char* uuid) {
                static_cast<KdeRunningApps*>(data)->addWindow(
                    org_kde_plasma_window_management_get_window_by_uuid(told, uuid));
            },
    };
    org_kde_plasma_window_management_add_listener(m_manager, &listener, this);
    // The windows open now, then each one's initial state.
    m_connection->roundtrip();
    m_connection->roundtrip();
    return true;
}

void KdeRunningApps::disconnect()
{
    for (auto& window : m_windows) {
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(window->handle))
            >= ORG_KDE_PLASMA_WINDOW_DESTROY_SINCE_VERSION)
            org_kde_plasma_window_destroy(window->handle);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window->handle));
    }
    m_windows.clear();
    if (m_manager)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_manager));
    m_manager = nullptr;
    m_connection.reset();
}

void KdeRunningApps::setState(Window& window, std::uint32_t state)
{
    const bool wasActive = window.state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
    const bool active = state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
    if (active && !wasActive)
        window.lastActive = nextInSequence();
    const bool differs = window.state != state;
    window.state = state;
    if (differs && window.shown)
        changed();
}

void KdeRunningApps::addWindow(org_kde_plasma_window* handle)
{
    auto fresh = std::make_unique<Window>();
    fresh->handle = handle;
    fresh->owner = this;
    fresh->appeared = nextInSequence();
    // Before version 4 there is no initial state to wait for.
    fresh->shown = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(handle)) < 4;
    auto* raw = fresh.get();
    m_windows.push_back(std::move(fresh));

    static const org_kde_plasma_window_listener listener {
        .title_changed =
            [](void* data, org_kde_plasma_window*, const char* title) {
                auto* window = static_cast<Window*>(data);
                window->title = title;
                if (window->shown)
                    window->owner->changed();
            },
        .app_id_changed =
            [](void* data, org_kde_plasma_window*, const char* appID) {
                auto* window = static_cast<Window*>(data);
                window->appID = appID;
                if (window->shown)
                    window->owner->changed();
            },
        .state_changed =
            [](void* data, org_kde_plasma_window*, std::uint32_t flags) {
                auto* window = static_cast<Window*>(data);
                window->owner->setState(*window, flags);
            },
        .virtual_desktop_changed = [](void*, org_kde_plasma_window*, std::int32_t) {},
        .themed_icon_name_changed
        = [](void* data, org_kde_plasma_window*, const char* name) { static_cast<Window*>(data)->themedIcon = name; },
        .unmapped =
            [](void* data, org_kde_plasma_window* gone) {
                auto* self = static_cast<Window*>(data)->owner;
                if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(gone))
                    >= ORG_KDE_PLASMA_WINDOW_DESTROY_SINCE_VERSION)
                    org_kde_plasma_window_destroy(gone);
                else
                    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(gone));
                std::erase_if(self->m_windows, [&](const auto& window) { return window->handle == gone; });
                self->changed();
            },
        .initial_state =
            [](void* data, org_kde_plasma_window*) {
                auto* window = static_cast<Window*>(data);
                window->shown = true;
                window->owner->changed();
            },
        .parent_window = [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {},
        .geometry = [](void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) {},
        .icon_changed = [](void*, org_kde_plasma_window*) {},
        .pid_changed = [](void*, org_kde_plasma_window*, std::uint32_t) {},
        .virtual_desktop_entered = [](void*, org_kde_plasma_window*, const char*) {},
        .virtual_desktop_left = [](void*, org_kde_plasma_window*, const char*) {},
        .application_menu = [](void*, org_kde_plasma_window*, const char*, const char*) {},
        .activity_entered = [](void*, org_kde_plasma_window*, const char*) {},
        .activity_left = [](void*, org_kde_plasma_window*, const char*) {},
        .resource_name_changed = [](void*, org_kde_plasma_window*, const char*) {},
    };
    org_kde_plasma_window_add_listener(handle, &listener, raw);
}

std::vector<ListedWindow> KdeRunningApps::windows()
{
    m_shown.clear();
    if (!connected())
        return {};
    m_connection->dispatchPending();
    std::vector<ListedWindow> listed;
    for (const auto& window : m_windows) {
        if (!window->shown || (window->state & hidden))
            continue;
        m_shown.push_back(window.get());
        listed.push_back({ .appID = window->appID,
            .active = (window->state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0,
            .appeared = window->appeared,
            .lastActive = window->lastActive });
    }
    return listed;
}

void KdeRunningApps::activateWindow(std::size_t index)
{
    org_kde_plasma_window_set_state(m_shown[index]->handle,
        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE | ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED,
        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
    m_connection->flush();
}

void KdeRunningApps::closeWindow(std::size_t index)
{
    org_kde_plasma_window_close(m_shown[index]->handle);
    m_connection->flush();
}

std::string KdeRunningApps::windowIconName(std::size_t index)
{
    return m_shown[index]->themedIcon;
}

std::string KdeRunningApps::whyUnavailable() const
{
    return m_whyNot;
}

} // namespace tessil
