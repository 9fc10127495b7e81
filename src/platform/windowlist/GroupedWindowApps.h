// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/DesktopEntry.h"
#include "platform/desktop/WindowGroups.h"
#include "server/RunningApps.h"

#include <QImage>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// The running applications of a desktop that tells its windows one by one (a compositor's window list, a shell
// extension, an X window manager's client list): the subclass lists the windows as they are; this groups them per
// application (named and iconed by their desktop files, see groupWindows) and carries out what the phone asks of an
// application on its windows. Changes reach the change handler at most once per 50 ms, since a desktop tells one change
// in several events. Lives on the main thread.
class GroupedWindowApps : public RunningApps {
public:
    explicit GroupedWindowApps(DesktopEntries desktopEntries);

    std::vector<AppInfo> list() override;
    // Brings the application's front window forward (see frontWindow).
    void activate(const std::string& appID) override;
    std::optional<Bytes> icon(const std::string& appID) override;
    void setChangeHandler(std::function<void()> onChange) override;

    // Asks each of the application's windows to close.
    void close(const std::string& appID);

protected:
    // The windows shown now, none when the list cannot be read. The window operations below take an index into
    // the last list made.
    virtual std::vector<ListedWindow> windows() = 0;
    virtual void activateWindow(std::size_t index) = 0;
    virtual void closeWindow(std::size_t index) = 0;
    // The desktop file whose name and icon the window's application takes: by default the one of its app id.
    virtual std::optional<DesktopEntry> desktopEntry(std::size_t index);
    // The icon the desktop names for a window, for an application whose desktop file gives none; empty for none.
    virtual std::string windowIconName(std::size_t) { return {}; }
    // An image the application's windows carry themselves, where neither a desktop file nor the icon theme has
    // an icon for it.
    virtual std::optional<QImage> windowImage(const std::vector<std::size_t>&) { return std::nullopt; }
    DesktopEntries& desktopEntries() { return m_desktopEntries; }

    // Something of the list changed: the change handler hears of it shortly, once for what comes meanwhile.
    void changed();
    // The next number of the sequence a ListedWindow's counters come from.
    std::uint64_t nextInSequence() { return ++m_sequence; }

private:
    // The applications of the windows listed now.
    std::vector<WindowGroup> groups();
    // The application's group among the windows listed now, or nothing.
    std::optional<WindowGroup> find(const std::string& appID);

    DesktopEntries m_desktopEntries;
    std::vector<ListedWindow> m_listed;
    std::uint64_t m_sequence = 0;
    std::function<void()> m_onChange;
    QTimer m_changeTimer;
};

} // namespace tessil
