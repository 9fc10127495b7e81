// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/DesktopEntry.h"
#include "platform/windowlist/GroupedWindowApps.h"
#include "platform/x11/X11Connection.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace tessil {

// The applications behind the window manager's task list (EWMH _NET_CLIENT_LIST): normal windows that do not
// skip the taskbar, grouped per application, the earliest launched first. An application is named by its desktop
// file, found through _GTK_APPLICATION_ID or WM_CLASS, else by its WM_CLASS class. Changes of the client list and of
// the active window reach the change handler at most once per 50 ms. Lives on the main thread, with a connection of
// its own watched by the Qt event loop. An icon is the desktop file's, else the largest _NET_WM_ICON of the
// application's windows.
class X11RunningApps final : public GroupedWindowApps {
public:
    explicit X11RunningApps(DesktopEntries desktopEntries = DesktopEntries());
    ~X11RunningApps() override;
    X11RunningApps(const X11RunningApps&) = delete;
    X11RunningApps& operator=(const X11RunningApps&) = delete;

    std::string whyUnavailable() const override;

protected:
    std::vector<ListedWindow> windows() override;
    void activateWindow(std::size_t index) override;
    void closeWindow(std::size_t index) override;
    std::optional<DesktopEntry> desktopEntry(std::size_t index) override;
    std::optional<QImage> windowImage(const std::vector<std::size_t>& indices) override;

private:
    struct Atoms;

    std::vector<xcb_window_t> windowList(xcb_atom_t property) const;
    xcb_window_t activeWindow() const;
    bool hasWindowManager() const;
    void readEvents(bool onlyQueued);
    void noteActive(xcb_window_t window);
    // Sends the window manager an EWMH request about a window.
    void askWindowManager(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 3> values);

    std::optional<X11Display> m_display;
    std::string m_whyNoDisplay;
    std::unique_ptr<Atoms> m_atoms;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<xcb_window_t> m_activated; // most recently active last
    // The windows of the last list, and the desktop files they name.
    std::vector<xcb_window_t> m_listedIDs;
    std::vector<std::optional<DesktopEntry>> m_listedEntries;
};

} // namespace tessil
