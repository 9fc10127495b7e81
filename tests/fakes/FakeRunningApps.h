// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/RunningApps.h"

#include <map>
#include <vector>

namespace tessil {

// Serves the application list and icons a test fills in, and records each activation asked for
// without changing the list. change() calls the handler from setChangeHandler(), which must be set
// first, as calling an empty std::function throws.
class FakeRunningApps final : public RunningApps {
public:
    std::vector<AppInfo> list() override { return apps; }
    void activate(const std::string& appID) override { activated.push_back(appID); }
    std::optional<Bytes> icon(const std::string& appID) override
    {
        // An application without an entry gives nothing; one with empty bytes gives an empty icon.
        auto found = icons.find(appID);
        return found == icons.end() ? std::nullopt : std::optional(found->second);
    }
    void setChangeHandler(std::function<void()> onChange) override { m_onChange = std::move(onChange); }
    std::string whyUnavailable() const override { return {}; }

    // As the system reports a launch, an exit or another application in front.
    void change() { m_onChange(); }

    std::vector<AppInfo> apps;
    std::map<std::string, Bytes> icons;
    std::vector<std::string> activated;

private:
    std::function<void()> m_onChange;
};

} // namespace tessil
