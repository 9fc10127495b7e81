// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandRunningApps.h"

#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <wayland/wlr-foreign-toplevel-management-unstable-v1-client.h>

#include <algorithm>
#include <chrono>

namespace tessil {

// Keeps a list of the compositor's windows current from Wayland events and hands it to the
// grouping base class on request. A toplevel event creates a Window, later events fill its pending
// fields, and done applies them together and reports a change. windows() connects where needed,
// dispatches what has arrived and records in m_shown which Window each returned index stands for.
// activateWindow() and closeWindow() take those indices, so they must follow a windows() call with
// no dispatch in between.
WaylandRunningApps::WaylandRunningApps(DesktopEntries desktopEntries)
    : GroupedWindowApps(std::move(desktopEntries))
{
    connected();
}

WaylandRunningApps::~WaylandRunningApps()
{
    disconnect();
}

bool WaylandRunningApps::connected()
{
    // Receives a newly opened connection. It becomes m_connection only once the manager is known
    // to be offered; on the early return below it is destroyed with this scope.
    std::unique_ptr<WaylandConnection> connection;
    const auto state = WaylandConnection::reconnect(
        m_connection, connection, m_whyNot, "the list of running applications cannot be read: ", [this] {
            disconnect();
            changed();
        });
    // Only a newly opened connection needs the binding below. A live one is already bound, and any
    // other outcome means there is no list to give.
    if (state != WaylandConnection::Reconnection::opened)
        return state == WaylandConnection::Reconnection::live;
    if (!connection->globals().offersToplevelManager) {
        m_whyNot = "the list of running applications cannot be read: the Wayland compositor does not offer "
                   "zwlr_foreign_toplevel_manager_v1";
        return false;
    }
    m_whyNot.clear();
    m_connection = std::move(connection);
    // The connection is also the context object, so this link goes when disconnect() resets it and
    // a replaced connection can no longer report a change.
    QObject::connect(m_connection.get(), &WaylandConnection::lost, m_connection.get(), [this] { changed(); });
    // Static because libwayland keeps the pointer to the listener, not a copy, for as long as the
    // proxy lives.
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

// Destroys the window handles and the manager before the connection, since these proxies belong to
// its display. It does nothing harmful when nothing was bound, which lets the destructor call it
// after a failed connect.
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

void WaylandRunningApps::onToplevel(
    void* owner, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* made)
{
    auto* owning = static_cast<WaylandRunningApps*>(owner);
    auto fresh = std::make_unique<Window>();
    fresh->handle = made;
    fresh->owner = owning;
    fresh->appeared = owning->nextInSequence();
    // The listener gets this raw pointer as its data. It stays valid while m_windows grows because
    // the vector moves the unique_ptrs and not the Windows they own.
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
                // Each state event carries the full set of states, so activation is cleared first:
                // a list without ACTIVATED means the window is no longer active.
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
                // The first done counts as a change even if every field is still empty, because
                // the window enters the list only then. A later done that repeats the same values
                // stays silent.
                const bool changes = !window->shown || window->appID != window->pendingAppID
                    || window->title != window->pendingTitle || window->activated != window->pendingActivated;
                window->appID = window->pendingAppID;
                window->title = window->pendingTitle;
                // Only the step from inactive to active takes a new sequence number. A title
                // change in a window that stays active keeps its old number, so lastActive orders
                // windows by when they were last switched to.
                if (window->pendingActivated && !window->activated)
                    window->lastActive = self->nextInSequence();
                window->activated = window->pendingActivated;
                window->shown = true;
                if (changes)
                    self->changed();
            },
        .closed =
            [](void* data, zwlr_foreign_toplevel_handle_v1* handle) {
                // The owner is read before the erase below, which deletes the Window that data
                // points to.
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

std::vector<ListedWindow> WaylandRunningApps::windows()
{
    // Cleared before connected(), whose reconnection callback can destroy the Windows these
    // pointers refer to.
    m_shown.clear();
    if (!connected())
        return {};
    // Must come before the loop: a closed event handled here erases its Window, and a pointer
    // collected earlier would dangle.
    m_connection->dispatchPending();
    std::vector<ListedWindow> listed;
    for (const auto& window : m_windows) {
        if (!window->shown)
            continue;
        // Both vectors grow together, so their indices agree. With windows A, B and C where B has
        // had no done yet, index 1 means C in both.
        m_shown.push_back(window.get());
        listed.push_back({ .appID = window->appID,
            .active = window->activated,
            .appeared = window->appeared,
            .lastActive = window->lastActive });
    }
    return listed;
}

void WaylandRunningApps::activateWindow(std::size_t index)
{
    // The activate request needs a seat to act for, so without one nothing is sent.
    if (!m_connection->globals().seat)
        return;
    zwlr_foreign_toplevel_handle_v1_activate(m_shown[index]->handle, m_connection->globals().seat);
    m_connection->flush();
}

void WaylandRunningApps::closeWindow(std::size_t index)
{
    zwlr_foreign_toplevel_handle_v1_close(m_shown[index]->handle);
    // Requests wait in the client's buffer until flushed. The Window itself stays in m_windows
    // until the compositor answers with closed.
    m_connection->flush();
}

std::string WaylandRunningApps::whyUnavailable() const
{
    return m_whyNot;
}

} // namespace tessil
