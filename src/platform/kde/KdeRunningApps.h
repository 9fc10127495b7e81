// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/WindowGroups.h"
#include "server/RunningApps.h"

#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

struct org_kde_plasma_window;
struct org_kde_plasma_window_management;

namespace tessil {

class WaylandConnection;

// The applications behind KWin's windows, through its window management protocol
// (org_kde_plasma_window_management): each window's app id, title and active state, grouped per application in
// the order the applications first appeared, named and iconed by their desktop files as on the wlroots
// compositors; a window without a desktop file has the icon KWin names for it. Windows kept off the task bar or
// the switcher (panels, notifications) are left out. KWin grants the protocol only to a program whose desktop
// file names its path in Exec and lists the protocol in X-KDE-Wayland-Interfaces; otherwise the list is
// unavailable, saying so. Changes reach the change handler at most once per 50 ms. Lives on the main thread, with
// a connection of its own that the Qt event loop reads.
class KdeRunningApps final : public RunningApps {
public:
    explicit KdeRunningApps(DesktopEntries desktopEntries = DesktopEntries());
    ~KdeRunningApps() override;
    KdeRunningApps(const KdeRunningApps&) = delete;
    KdeRunningApps& operator=(const KdeRunningApps&) = delete;

    std::vector<AppInfo> list() override;
    void activate(const std::string& appID) override;
    std::optional<Bytes> icon(const std::string& appID) override;
    void setChangeHandler(std::function<void()> onChange) override;
    std::string whyUnavailable() const override;

    // Asks each of the application's windows to close.
    void close(const std::string& appID);

private:
    struct Window {
        KdeRunningApps* owner = nullptr;
        org_kde_plasma_window* handle = nullptr;
        std::string appID, title, themedIcon;
        std::uint32_t state = 0;
        std::uint64_t appeared = 0;
        std::uint64_t lastActive = 0;
        bool shown = false; // its initial state is known
    };

    bool connected();
    void disconnect();
    std::vector<WindowGroup> apps(std::vector<Window*>& shown);
    void changed();
    void addWindow(org_kde_plasma_window* handle);
    void setState(Window& window, std::uint32_t state);

    std::unique_ptr<WaylandConnection> m_connection;
    org_kde_plasma_window_management* m_manager = nullptr;
    std::string m_whyNot;
    DesktopEntries m_desktopEntries;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::vector<ListedWindow> m_listed;
    std::uint64_t m_counter = 0;
    std::function<void()> m_onChange;
    QTimer m_changeTimer;
};

} // namespace tessil
