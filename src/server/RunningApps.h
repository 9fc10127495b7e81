// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/wire/Message.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// The applications the user can switch between, read afresh at each call, earliest launched first; the active
// one is marked. The change handler is called whenever an application starts, ends or comes to the front.
// Everything runs on the main thread.
class RunningApps {
public:
    virtual ~RunningApps() = default;

    virtual std::vector<AppInfo> list() = 0;
    // Brings the application to the front; nothing happens when none with that id runs.
    virtual void activate(const std::string& appID) = 0;
    // The application's icon as a 128 × 128 RGBA PNG; nothing when it does not run or has no icon.
    virtual std::optional<Bytes> icon(const std::string& appID) = 0;
    virtual void setChangeHandler(std::function<void()> onChange) = 0;
    // Why no application is listed in this build or session; empty when they are.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
