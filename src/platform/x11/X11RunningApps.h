// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/DesktopEntry.h"
#include "platform/x11/X11Connection.h"
#include "server/RunningApps.h"

#include <QImage>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace tessil {

// The applications behind the window manager's task list (EWMH _NET_CLIENT_LIST): normal windows that do not
// skip the taskbar, grouped per application. An application is named by its desktop file, found through
// _GTK_APPLICATION_ID or WM_CLASS, else by its WM_CLASS class. Changes of the client list and of the active
// window reach the change handler at most once per 50 ms. Lives on the main thread, with a connection of its
// own watched by the Qt event loop. An icon is the desktop file's, else the largest _NET_WM_ICON of the
// application's windows.
class X11RunningApps final : public RunningApps {
public:
    explicit X11RunningApps(DesktopEntries desktopEntries = DesktopEntries());
    ~X11RunningApps() override;
    X11RunningApps(const X11RunningApps&) = delete;
    X11RunningApps& operator=(const X11RunningApps&) = delete;

    std::vector<AppInfo> list() override;
    void activate(const std::string& appID) override;
    std::optional<Bytes> icon(const std::string& appID) override;
    void setChangeHandler(std::function<void()> onChange) override;
    std::string whyUnavailable() const override;

private:
    struct App;
    struct Atoms;

    std::vector<App> apps();
    std::vector<xcb_window_t> windowList(xcb_atom_t property) const;
    xcb_window_t activeWindow() const;
    bool hasWindowManager() const;
    std::optional<QImage> windowIcon(const std::vector<xcb_window_t>& windows) const;
    void readEvents(bool onlyQueued);
    void noteActive(xcb_window_t window);

    std::optional<X11Display> m_display;
    std::string m_whyNoDisplay;
    std::unique_ptr<Atoms> m_atoms;
    std::unique_ptr<QSocketNotifier> m_notifier;
    DesktopEntries m_desktopEntries;
    std::function<void()> m_onChange;
    QTimer m_changeTimer;
    std::vector<xcb_window_t> m_activated; // most recently active last
};

} // namespace tessil
