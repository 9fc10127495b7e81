// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"

#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string>

namespace tessil {

// Turns SIGINT, SIGTERM and SIGHUP into a call on the main thread, from the event loop: the signal handler only
// writes the signal's number into a pipe that the loop watches. One object at a time per process; it puts
// the earlier handlers back when it goes.
class TerminationSignals {
public:
    [[nodiscard]] static Result<std::unique_ptr<TerminationSignals>, std::string> install(
        std::function<void(int signal)> onSignal);
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    TerminationSignals(int readEnd, std::function<void(int)> onSignal);
    void drain();

    int m_readEnd;
    std::function<void(int)> m_onSignal;
    QSocketNotifier m_notifier;
};

} // namespace tessil
