// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windowlist/GroupedWindowApps.h"

#include "platform/icons/AppIcons.h"

#include <algorithm>
#include <chrono>

namespace tessil {

// Turns the flat window list of a derived class into applications that can be listed, activated,
// closed and given an icon. Each request goes through groups(), which fetches the windows anew
// into m_listed, and window indices refer to that latest list. Change reports from derived classes
// pass through a short timer before they reach the handler.
GroupedWindowApps::GroupedWindowApps(DesktopEntries desktopEntries)
    : m_desktopEntries(std::move(desktopEntries))
{
    m_changeTimer.setSingleShot(true);
    m_changeTimer.setInterval(std::chrono::milliseconds(50));
    QObject::connect(&m_changeTimer, &QTimer::timeout, [this] {
        if (m_onChange)
            m_onChange();
    });
}

void GroupedWindowApps::changed()
{
    // A running timer is not restarted, so a steady stream of changes cannot postpone the report.
    // Changes at 0, 20 and 40 ms give one call at about 50 ms.
    if (!m_changeTimer.isActive())
        m_changeTimer.start();
}

std::optional<DesktopEntry> GroupedWindowApps::desktopEntry(std::size_t index)
{
    return appIDEntry(m_listed[index].appID, m_desktopEntries);
}

std::vector<WindowGroup> GroupedWindowApps::groups()
{
    // Stored before grouping because desktopEntry(), called back from groupWindows(), looks the
    // index up in m_listed.
    m_listed = windows();
    return groupWindows(m_listed, [this](std::size_t index) { return desktopEntry(index); });
}

std::vector<AppInfo> GroupedWindowApps::list()
{
    std::vector<AppInfo> result;
    for (const auto& app : groups())
        result.push_back({ .id = app.id, .name = app.name, .active = app.active });
    return result;
}

std::optional<WindowGroup> GroupedWindowApps::find(const std::string& appID)
{
    auto listed = groups();
    auto app = std::find_if(listed.begin(), listed.end(), [&](const WindowGroup& known) { return known.id == appID; });
    if (app == listed.end())
        return std::nullopt;
    return std::move(*app);
}

void GroupedWindowApps::activate(const std::string& appID)
{
    // find() has just refreshed m_listed, so the group's indices and the list agree.
    if (auto app = find(appID))
        activateWindow(frontWindow(m_listed, *app));
}

void GroupedWindowApps::close(const std::string& appID)
{
    if (auto app = find(appID)) {
        for (auto index : app->windows)
            closeWindow(index);
    }
}

std::optional<Bytes> GroupedWindowApps::icon(const std::string& appID)
{
    auto app = find(appID);
    if (!app)
        return std::nullopt;
    auto image = appIconFromName(app->iconName);
    // Stops at the first name that yields an image; the windows' own pictures are tried only after
    // every name has failed.
    for (auto index = app->windows.begin(); !image && index != app->windows.end(); ++index) {
        if (auto name = windowIconName(*index); !name.empty())
            image = appIconFromName(name);
    }
    if (!image)
        image = windowImage(app->windows);
    if (!image)
        return std::nullopt;
    return appIconPng(*image);
}

void GroupedWindowApps::setChangeHandler(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
}

} // namespace tessil
