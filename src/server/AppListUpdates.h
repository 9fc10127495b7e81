// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"
#include "server/RunningApps.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessil {

// Keeps the admitted phones' list of running applications current: a phone gets the list as it is admitted, and
// every admitted phone hears of each new list once. Main thread only.
class AppListUpdates {
public:
    // broadcast: sends a message to every admitted phone.
    AppListUpdates(RunningApps& apps, std::function<void(const Message&)> broadcast);

    AppListUpdates(const AppListUpdates&) = delete;
    AppListUpdates& operator=(const AppListUpdates&) = delete;

    // Takes the applications' changes from now on.
    void start();
    // The list for a phone being admitted; alone: whether no other phone is admitted.
    msg::Apps admitted(bool alone);

private:
    void changed();

    RunningApps& m_apps;
    std::function<void(const Message&)> m_broadcast;
    // The list every admitted phone holds, while they all hold the same one.
    std::optional<std::vector<AppInfo>> m_sent;
    // Changes find this gone once the updates are.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessil
