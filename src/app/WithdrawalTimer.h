// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

namespace tessil {

// One pending run of a callback after a delay, on the main thread. start replaces a pending run; stop drops it.
// The callback never runs after stop, after a later start or after the timer is gone.
class WithdrawalTimer {
public:
    virtual ~WithdrawalTimer() = default;

    virtual void start(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    virtual void stop() = 0;
};

class QtWithdrawalTimer final : public WithdrawalTimer {
public:
    QtWithdrawalTimer();

    void start(std::chrono::milliseconds delay, std::function<void()> callback) override;
    void stop() override;

private:
    QTimer m_timer;
    std::function<void()> m_callback;
};

} // namespace tessil
