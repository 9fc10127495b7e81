// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/DesktopEntry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// One window as a desktop's window list tells it. The counters order the windows among themselves: when the
// window (or its process) first appeared (0: not known, which counts as the earliest), when it last became the
// active one (0: never), and its place in the desktop's stacking order, the topmost highest (0: not told).
struct ListedWindow {
    std::string appID;
    bool active = false;
    std::uint64_t appeared = 0;
    std::uint64_t lastActive = 0;
    std::uint64_t stacked = 0;
    // False for a window that is no application's own on the task bar (a dialog, a window that skips it): while it
    // is active its application is, but it lists no application by itself.
    bool listed = true;
};

// The windows of one application.
struct WindowGroup {
    std::string id;
    std::string name;
    std::string iconName;
    // Indices into the windows grouped.
    std::vector<std::size_t> windows;
    std::uint64_t appeared = 0;
    bool active = false;
};

// The desktop file of the window at an index, if any.
using WindowEntry = std::function<std::optional<DesktopEntry>(std::size_t)>;

// The desktop file of an app id: the file of that id, else one whose StartupWMClass or file name is the app id.
std::optional<DesktopEntry> appIDEntry(const std::string& appID, DesktopEntries& entries);

// Groups the windows per application, in the order the applications first appeared (the earliest known of their
// windows). An application is named by its windows' desktop file (entryOf; by default that of the app id), else
// by the app id; its icon is the desktop file's, else the icon theme's icon of the app id's name. Windows with
// neither an app id nor a desktop file are left out.
std::vector<WindowGroup> groupWindows(const std::vector<ListedWindow>& windows, const WindowEntry& entryOf);
std::vector<WindowGroup> groupWindows(const std::vector<ListedWindow>& windows, DesktopEntries& entries);

// The window that brings the application to the front: the one that was active last, else the topmost in the
// stacking order, else its newest, else the last listed.
std::size_t frontWindow(const std::vector<ListedWindow>& windows, const WindowGroup& group);

} // namespace tessil
