// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/WindowGroups.h"

#include <algorithm>
#include <utility>

namespace tessil {

std::vector<WindowGroup> groupWindows(const std::vector<ListedWindow>& windows, DesktopEntries& entries)
{
    std::vector<WindowGroup> groups;
    for (std::size_t index = 0; index < windows.size(); ++index) {
        const auto& window = windows[index];
        if (window.appID.empty())
            continue;
        auto entry = entries.byID(window.appID + ".desktop");
        if (!entry)
            entry = entries.byWindowClass(window.appID, window.appID);
        const std::string id = entry ? entry->id : window.appID;
        auto group
            = std::find_if(groups.begin(), groups.end(), [&](const WindowGroup& listed) { return listed.id == id; });
        if (group == groups.end()) {
            groups.push_back({ .id = id,
                .name = entry ? entry->name : window.appID,
                .iconName = entry && !entry->icon.empty() ? entry->icon : window.appID,
                .windows = {},
                .appeared = window.appeared,
                .active = false });
            group = groups.end() - 1;
        }
        group->windows.push_back(index);
        group->active = group->active || window.active;
        group->appeared = std::min(group->appeared, window.appeared);
    }
    std::stable_sort(groups.begin(), groups.end(),
        [](const WindowGroup& a, const WindowGroup& b) { return a.appeared < b.appeared; });
    return groups;
}

std::size_t frontWindow(const std::vector<ListedWindow>& windows, const WindowGroup& group)
{
    return *std::max_element(group.windows.begin(), group.windows.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(windows[a].lastActive, windows[a].appeared)
            < std::pair(windows[b].lastActive, windows[b].appeared);
    });
}

} // namespace tessil
