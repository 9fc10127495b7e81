// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/gnome/GnomeShellExtension.h"
#include "platform/windowlist/GroupedWindowApps.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tessil {

// The applications behind GNOME Shell's windows, read from Tessil's shell extension: it exports
// org.tessil.Windows at /org/tessil/Windows on the shell's own bus connection, so it is asked at the name
// org.gnome.Shell, which only the shell holds, and its change signal is taken only from that name's owner; the
// extension serves only the connection that registered with it (GnomeShellExtension.h). Windows
// are grouped per application in the order they were opened, named and iconed by their desktop files as on the
// other desktops. Without the extension the list is unavailable, saying how to install and enable it; it is
// looked for again at each call, and enabling it tells the change handler. Lives on the main thread.
class GnomeRunningApps final : public QObject, public GroupedWindowApps {
    Q_OBJECT

public:
    // placement: what became of putting the extension in place at start, told where the extension is missing.
    explicit GnomeRunningApps(DesktopEntries desktopEntries = DesktopEntries(), std::string placement = {});
    ~GnomeRunningApps() override;

    std::string whyUnavailable() const override;

protected:
    std::vector<ListedWindow> windows() override;
    void activateWindow(std::size_t index) override;
    void closeWindow(std::size_t index) override;

private slots:
    void windowsChanged();

private:
    struct Window {
        std::uint64_t id = 0;
        std::string appID;
        bool focused = false;
        std::uint64_t sequence = 0;
    };
    bool read(std::vector<Window>& windows);
    void call(const char* method, std::uint64_t id);

    std::string m_whyNot;
    std::string m_placement;
    // The windows of the last list, by its indices.
    std::vector<Window> m_shown;
    // When each window last had the focus, in the sequence of the list.
    std::map<std::uint64_t, std::uint64_t> m_lastFocused;
    std::uint64_t m_lastSeen = 0;
};

} // namespace tessil
