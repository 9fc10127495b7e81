// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/WindowGroups.h"
#include "server/RunningApps.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tessil {

// The uuid of Tessil's GNOME Shell extension, which must be installed and enabled for the window list.
inline constexpr const char* gnomeExtensionUUID = "tessil@tessil.app";

// The applications behind GNOME Shell's windows, read from Tessil's shell extension: it exports
// org.tessil.Windows at /org/tessil/Windows on the shell's own bus connection, so it is asked at the name
// org.gnome.Shell, which only the shell holds, and its change signal is taken only from that name's owner. Windows
// are grouped per application in the order they were opened, named and iconed by their desktop files as on the
// other desktops. Without the extension the list is unavailable, saying how to install and enable it; it is
// looked for again at each call, and enabling it tells the change handler. Lives on the main thread.
class GnomeRunningApps final : public QObject, public RunningApps {
    Q_OBJECT

public:
    explicit GnomeRunningApps(DesktopEntries desktopEntries = DesktopEntries());
    ~GnomeRunningApps() override;

    std::vector<AppInfo> list() override;
    void activate(const std::string& appID) override;
    std::optional<Bytes> icon(const std::string& appID) override;
    void setChangeHandler(std::function<void()> onChange) override;
    std::string whyUnavailable() const override;

    // Asks each of the application's windows to close.
    void close(const std::string& appID);

private slots:
    void windowsChanged();

private:
    struct Window {
        std::uint64_t id = 0;
        std::string appID;
        bool focused = false;
        std::uint64_t sequence = 0;
    };
    std::vector<WindowGroup> apps(std::vector<Window>& windows);
    bool read(std::vector<Window>& windows);
    void call(const char* method, std::uint64_t id);

    DesktopEntries m_desktopEntries;
    std::string m_whyNot;
    std::vector<ListedWindow> m_listed;
    // When each window last had the focus, in this object's own count.
    std::map<std::uint64_t, std::uint64_t> m_lastFocused;
    std::uint64_t m_counter = 0;
    std::function<void()> m_onChange;
    QTimer m_changeTimer;
};

} // namespace tessil
