// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WithdrawalTimer.h"

namespace tessil {

QtWithdrawalTimer::QtWithdrawalTimer()
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        // Taken out first: the callback may start the timer again.
        if (auto callback = std::exchange(m_callback, {}))
            callback();
    });
}

void QtWithdrawalTimer::start(std::chrono::milliseconds delay, std::function<void()> callback)
{
    m_callback = std::move(callback);
    m_timer.start(delay);
}

void QtWithdrawalTimer::stop()
{
    m_timer.stop();
    m_callback = {};
}

} // namespace tessil
