// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/AppListUpdates.h"

namespace tessil {

AppListUpdates::AppListUpdates(RunningApps& apps, std::function<void(const Message&)> broadcast)
    : m_apps(apps)
    , m_broadcast(std::move(broadcast))
{ }

void AppListUpdates::start()
{
    m_apps.setChangeHandler([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            changed();
    });
}

msg::Apps AppListUpdates::admitted(bool alone)
{
    auto apps = m_apps.list();
    // Another phone that holds an older list keeps it until the next change, which then goes to all of them.
    if (apps != m_sent)
        m_sent = alone ? std::optional(apps) : std::nullopt;
    return msg::Apps { .value = std::move(apps) };
}

void AppListUpdates::changed()
{
    // A window manager can report one change as several; the phones hear of each list once.
    auto apps = m_apps.list();
    if (apps == m_sent)
        return;
    m_broadcast(msg::Apps { .value = apps });
    m_sent = std::move(apps);
}

} // namespace tessil
