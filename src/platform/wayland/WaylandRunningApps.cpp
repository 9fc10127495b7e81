// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandRunningApps.h"

#include "platform/icons/AppIcons.h"
#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <wayland/wlr-foreign-toplevel-management-unstable-v1-client.h>

#include <algorithm>
#include <chrono>

namespace tessil {

WaylandRunningApps::WaylandRunningApps(DesktopEntries desktopEntries)
    : m_desktopEntries(std::move(desktopEntries))
{
    m_changeTimer.setSingleShot(true);
    // A compositor says one change in several events: they are gathered for a moment.
    m_changeTimer.setInterval(std::chrono::milliseconds(50));
    QObject::connect(&m_changeTimer, &QTimer::timeout, [this] {
        if (m_onChange)
            m_onChange();
    });
    connected();
}

WaylandRunningApps::~WaylandRunningApps()
{
    disconnect();
}

bool WaylandRunningApps::connected()
{
    if (m_connection && m_connection->broken()) {
        m_whyNot = "the list of running applications cannot be read: " + m_connection->whyBroken();
        disconnect();
        changed();
    }
    if (m_connection)
        return true;
    auto connection = WaylandConnection::open();
    if (!connection) {
        m_whyNot = "the list of running applications cannot be read: " + connection.error();
        return false;
    }
    if (!(*connection)->globals().offersToplevelManager) {
        m_whyNot = "the list of running applications cannot be read: the Wayland compositor does not offer "
                   "zwlr_foreign_toplevel_manager_v1";
        return false;
    }
    m_whyNot.clear();
    m_connection = std::move(*connection);
    QObject::connect(m_connection.get(), &WaylandConnection::lost, &m_changeTimer, [this] { changed(); });
    static const zwlr_foreign_toplevel_manager_v1_listener listener {
        .toplevel = onToplevel,
        .finished = onFinished,
    };
    m_manager = m_connection->bindToplevelManager();
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &listener, this);
    // The windows open now, each with its first done.
    m_connection->roundtrip();
    return true;
}

void WaylandRunningApps::disconnect()
{
    for (auto& window : m_windows)
        zwlr_foreign_toplevel_handle_v1_destroy(window->handle);
    m_windows.clear();
    if (m_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
    m_manager = nullptr;
    m_connection.reset();
}

void WaylandRunningApps::changed()
{
    if (!m_changeTimer.isActive())
        m_changeTimer.start();
}

void WaylandRunningApps::onToplevel(
    void* owner, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* made)
{
    auto* owning = static_cast<WaylandRunningApps*>(owner);
    auto fresh = std::make_unique<Window>();
    fresh->handle = made;
    fresh->owner = owning;
    fresh->appeared = ++owning->m_counter;
    auto* raw = fresh.get();
    owning->m_windows.push_back(std::move(fresh));

    static const zwlr_foreign_toplevel_handle_v1_listener listener {
        .title = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                     const char* title) { static_cast<Window*>(data)->pendingTitle = title; },
        .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                      const char* appID) { static_cast<Window*>(data)->pendingAppID = appID; },
        .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .state =
            [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
                auto* window = static_cast<Window*>(data);
                window->pendingActivated = false;
                const auto* values = static_cast<const std::uint32_t*>(states->data);
                for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
                    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                        window->pendingActivated = true;
                }
            },
        .done =
            [](void* data, zwlr_foreign_toplevel_handle_v1*) {
                auto* window = static_cast<Window*>(data);
                auto* self = window->owner;
                const bool changes = !window->shown || window->appID != window->pendingAppID
                    || window->title != window->pendingTitle || window->activated != window->pendingActivated;
                window->appID = window->pendingAppID;
                window->title = window->pendingTitle;
                if (window->pendingActivated && !window->activated)
                    window->lastActive = ++self->m_counter;
                window->activated = window->pendingActivated;
                window->shown = true;
                if (changes)
                    self->changed();
            },
        .closed =
            [](void* data, zwlr_foreign_toplevel_handle_v1* handle) {
                auto* self = static_cast<Window*>(data)->owner;
                zwlr_foreign_toplevel_handle_v1_destroy(handle);
                std::erase_if(self->m_windows, [&](const auto& window) { return window->handle == handle; });
                self->changed();
            },
        .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
    };
    zwlr_foreign_toplevel_handle_v1_add_listener(made, &listener, raw);
}

void WaylandRunningApps::onFinished(void* data, zwlr_foreign_toplevel_manager_v1*)
{
    auto* self = static_cast<WaylandRunningApps*>(data);
    self->m_whyNot = "the list of running applications cannot be read: the compositor stopped telling";
}

std::vector<WindowGroup> WaylandRunningApps::apps(std::vector<Window*>& shown)
{
    shown.clear();
    if (!connected())
        return {};
    m_connection->dispatchPending();
    std::vector<ListedWindow> listed;
    for (const auto& window : m_windows) {
        if (!window->shown)
            continue;
        shown.push_back(window.get());
        listed.push_back({ .appID = window->appID,
            .active = window->activated,
            .appeared = window->appeared,
            .lastActive = window->lastActive });
    }
    auto groups = groupWindows(listed, m_desktopEntries);
    m_listed = std::move(listed);
    return groups;
}

std::vector<AppInfo> WaylandRunningApps::list()
{
    std::vector<Window*> shown;
    std::vector<AppInfo> result;
    for (const auto& app : apps(shown))
        result.push_back({ .id = app.id, .name = app.name, .active = app.active });
    return result;
}

void WaylandRunningApps::activate(const std::string& appID)
{
    std::vector<Window*> shown;
    auto all = apps(shown);
    auto app = std::find_if(all.begin(), all.end(), [&](const WindowGroup& known) { return known.id == appID; });
    if (app == all.end() || !m_connection->globals().seat)
        return;
    zwlr_foreign_toplevel_handle_v1_activate(shown[frontWindow(m_listed, *app)]->handle, m_connection->globals().seat);
    m_connection->flush();
}

void WaylandRunningApps::close(const std::string& appID)
{
    std::vector<Window*> shown;
    auto all = apps(shown);
    auto app = std::find_if(all.begin(), all.end(), [&](const WindowGroup& known) { return known.id == appID; });
    if (app == all.end())
        return;
    for (auto index : app->windows)
        zwlr_foreign_toplevel_handle_v1_close(shown[index]->handle);
    m_connection->flush();
}

std::optional<Bytes> WaylandRunningApps::icon(const std::string& appID)
{
    std::vector<Window*> shown;
    auto all = apps(shown);
    auto app = std::find_if(all.begin(), all.end(), [&](const WindowGroup& known) { return known.id == appID; });
    if (app == all.end())
        return std::nullopt;
    auto image = appIconFromName(app->iconName);
    if (!image)
        return std::nullopt;
    return appIconPng(*image);
}

void WaylandRunningApps::setChangeHandler(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
}

std::string WaylandRunningApps::whyUnavailable() const
{
    return m_whyNot;
}

} // namespace tessil
