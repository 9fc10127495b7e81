// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/DesktopEntry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessil {

// One window as a compositor's window list tells it. The counters come from one sequence of the list's owner:
// when the window first appeared, and when it last became the active one (0: never).
struct ListedWindow {
    std::string appID;
    bool active = false;
    std::uint64_t appeared = 0;
    std::uint64_t lastActive = 0;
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

// Groups the windows per application, in the order the applications first appeared. An application is named by
// the desktop file of its app id (the file of that id, else one whose StartupWMClass or file name is the app
// id), else by the app id; its icon is the desktop file's, else the icon theme's icon of the app id's name.
// Windows without an app id are left out.
std::vector<WindowGroup> groupWindows(const std::vector<ListedWindow>& windows, DesktopEntries& entries);

// The window that brings the application to the front: the one that was active last, else its newest.
std::size_t frontWindow(const std::vector<ListedWindow>& windows, const WindowGroup& group);

} // namespace tessil
