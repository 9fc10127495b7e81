// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/windowlist/GroupedWindowApps.h"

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
// unavailable, saying so. Lives on the main thread, with a connection of its own that the Qt event loop reads.
class KdeRunningApps final : public GroupedWindowApps {
public:
    explicit KdeRunningApps(DesktopEntries desktopEntries = DesktopEntries());
    ~KdeRunningApps() override;
    KdeRunningApps(const KdeRunningApps&) = delete;
    KdeRunningApps& operator=(const KdeRunningApps&) = delete;

    std::string whyUnavailable() const override;

protected:
    std::vector<ListedWindow> windows() override;
    // Brought back from the task bar as well, should it be minimised.
    void activateWindow(std::size_t index) override;
    void closeWindow(std::size_t index) override;
    // The icon KWin names for the window.
    std::string windowIconName(std::size_t index) override;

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
    void addWindow(org_kde_plasma_window* handle);
    void setState(Window& window, std::uint32_t state);

    std::unique_ptr<WaylandConnection> m_connection;
    org_kde_plasma_window_management* m_manager = nullptr;
    std::string m_whyNot;
    std::vector<std::unique_ptr<Window>> m_windows;
    // The windows of the last list, by its indices.
    std::vector<Window*> m_shown;
};

} // namespace tessil
