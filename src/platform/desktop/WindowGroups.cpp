// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/WindowGroups.h"

#include <algorithm>
#include <tuple>

namespace tessil {

std::optional<DesktopEntry> appIDEntry(const std::string& appID, DesktopEntries& entries)
{
    auto entry = entries.byID(appID + ".desktop");
    if (!entry)
        entry = entries.byWindowClass(appID, appID);
    return entry;
}

std::vector<WindowGroup> groupWindows(const std::vector<ListedWindow>& windows, DesktopEntries& entries)
{
    return groupWindows(windows, [&](std::size_t index) { return appIDEntry(windows[index].appID, entries); });
}

std::vector<WindowGroup> groupWindows(const std::vector<ListedWindow>& windows, const WindowEntry& entryOf)
{
    std::vector<WindowGroup> groups;
    // The application of each window, where it has one.
    std::vector<std::string> ids(windows.size());
    for (std::size_t index = 0; index < windows.size(); ++index) {
        const auto& window = windows[index];
        const auto entry = entryOf(index);
        if (window.appID.empty() && !entry)
            continue;
        ids[index] = entry ? entry->id : window.appID;
        if (!window.listed)
            continue;
        auto group = std::find_if(
            groups.begin(), groups.end(), [&](const WindowGroup& listed) { return listed.id == ids[index]; });
        if (group == groups.end()) {
            groups.push_back({ .id = ids[index],
                .name = entry ? entry->name : window.appID,
                .iconName = entry && !entry->icon.empty() ? entry->icon : window.appID,
                .windows = {},
                .appeared = window.appeared,
                .active = false });
            group = groups.end() - 1;
        } else if (window.appeared != 0 && (group->appeared == 0 || window.appeared < group->appeared)) {
            group->appeared = window.appeared;
        }
        group->windows.push_back(index);
    }
    // An active window that lists nothing by itself still makes its application the active one.
    for (std::size_t index = 0; index < windows.size(); ++index) {
        if (!windows[index].active || ids[index].empty())
            continue;
        for (auto& group : groups)
            group.active = group.active || group.id == ids[index];
    }
    std::stable_sort(groups.begin(), groups.end(),
        [](const WindowGroup& a, const WindowGroup& b) { return a.appeared < b.appeared; });
    return groups;
}

std::size_t frontWindow(const std::vector<ListedWindow>& windows, const WindowGroup& group)
{
    const auto rank = [&](std::size_t index) {
        const auto& window = windows[index];
        return std::tuple(window.lastActive, window.stacked, window.appeared);
    };
    // Of equals, the last listed.
    std::size_t front = group.windows.front();
    for (auto index : group.windows) {
        if (rank(index) >= rank(front))
            front = index;
    }
    return front;
}

} // namespace tessil
