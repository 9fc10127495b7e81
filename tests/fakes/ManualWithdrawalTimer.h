// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/WithdrawalTimer.h"

#include <chrono>
#include <functional>
#include <utility>

namespace tessil {

// A timer on the test's own clock: time passes only through advance.
class ManualWithdrawalTimer final : public WithdrawalTimer {
public:
    void start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        m_due = m_now + delay;
        m_callback = std::move(callback);
    }
    void stop() override { m_callback = {}; }

    void advance(std::chrono::milliseconds by)
    {
        m_now += by;
        if (m_callback && m_now >= m_due)
            std::exchange(m_callback, {})();
    }
    bool pending() const { return static_cast<bool>(m_callback); }

private:
    std::chrono::milliseconds m_now { 0 };
    std::chrono::milliseconds m_due { 0 };
    std::function<void()> m_callback;
};

} // namespace tessil
