// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"

#include <mutex>
#include <vector>

namespace tessil {

// Records the actions asked for instead of carrying them out. Safe to read from another thread.
class FakeDesktopActions final : public DesktopActions {
public:
    void perform(SystemAction action) override
    {
        std::lock_guard lock(m_mutex);
        m_performed.push_back(action);
    }

    std::string whyUnavailable() override { return {}; }

    std::vector<SystemAction> performed() const
    {
        std::lock_guard lock(m_mutex);
        return m_performed;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SystemAction> m_performed;
};

} // namespace tessil
