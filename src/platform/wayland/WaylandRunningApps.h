// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/WindowGroups.h"
#include "server/RunningApps.h"

#include <QTimer>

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
// app id's name: these windows carry none. Changes reach the change handler at most once per 50 ms. Lives on the
// main thread, with a connection of its own that the Qt event loop reads.
class WaylandRunningApps final : public RunningApps {
public:
    explicit WaylandRunningApps(DesktopEntries desktopEntries = DesktopEntries());
    ~WaylandRunningApps() override;
    WaylandRunningApps(const WaylandRunningApps&) = delete;
    WaylandRunningApps& operator=(const WaylandRunningApps&) = delete;

    std::vector<AppInfo> list() override;
    void activate(const std::string& appID) override;
    std::optional<Bytes> icon(const std::string& appID) override;
    void setChangeHandler(std::function<void()> onChange) override;
    std::string whyUnavailable() const override;

    // Asks the application's windows to close (the most recently active first is not singled out: all of them).
    void close(const std::string& appID);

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
    // The applications of the windows shown, which are put in `shown` (the groups' indices are into it).
    std::vector<WindowGroup> apps(std::vector<Window*>& shown);
    void changed();

    static void onToplevel(void* owner, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* made);
    static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*);

    std::unique_ptr<WaylandConnection> m_connection;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
    std::string m_whyNot;
    DesktopEntries m_desktopEntries;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::vector<ListedWindow> m_listed;
    // First appearance of each app id, kept while any of its windows is open.
    std::uint64_t m_counter = 0;
    std::function<void()> m_onChange;
    QTimer m_changeTimer;
};

} // namespace tessil
