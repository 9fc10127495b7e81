// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/windowlist/GroupedWindowApps.h"

#include <cstdint>
#include <memory>
#include <vector>

struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace tessil {

class WaylandConnection;

// The applications behind a wlroots compositor's windows, through foreign-toplevel management: each window's
// app id, title and activated state, grouped per application in the order the applications first appeared. An
// application is named by the desktop file of its app id (the file of that id, else one whose StartupWMClass or
// file name is the app id), else by the app id. Icons are the desktop file's, else the icon theme's icon of the
// app id's name: these windows carry none. Lives on the main thread, with a connection of its own that the Qt
// event loop reads.
class WaylandRunningApps final : public GroupedWindowApps {
public:
    explicit WaylandRunningApps(DesktopEntries desktopEntries = DesktopEntries());
    ~WaylandRunningApps() override;
    WaylandRunningApps(const WaylandRunningApps&) = delete;
    WaylandRunningApps& operator=(const WaylandRunningApps&) = delete;

    std::string whyUnavailable() const override;

protected:
    std::vector<ListedWindow> windows() override;
    void activateWindow(std::size_t index) override;
    void closeWindow(std::size_t index) override;

private:
    struct Window {
        WaylandRunningApps* owner = nullptr;
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        std::string appID, title;
        bool activated = false;
        // What the events since the last done said; applied at done.
        std::string pendingAppID, pendingTitle;
        bool pendingActivated = false;
        std::uint64_t appeared = 0;
        std::uint64_t lastActive = 0;
        bool shown = false; // done at least once
    };
    bool connected();
    void disconnect();

    static void onToplevel(void* owner, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* made);
    static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*);

    std::unique_ptr<WaylandConnection> m_connection;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
    std::string m_whyNot;
    std::vector<std::unique_ptr<Window>> m_windows;
    // The windows of the last list, by its indices.
    std::vector<Window*> m_shown;
};

} // namespace tessil
