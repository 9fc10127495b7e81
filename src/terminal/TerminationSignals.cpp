// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/TerminationSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessil {

namespace {

    constexpr std::array handledSignals { SIGINT, SIGTERM, SIGHUP };

    // Written by the signal handler only; async-signal-safe use alone.
    volatile std::sig_atomic_t writeEnd = -1;
    std::array<struct sigaction, handledSignals.size()> earlierActions {};

    extern "C" void onTerminationSignal(int signal)
    {
        int savedErrno = errno;
        auto number = static_cast<unsigned char>(signal);
        // A full pipe already holds a wake-up: losing this byte loses nothing.
        [[maybe_unused]] auto written = ::write(writeEnd, &number, 1);
        errno = savedErrno;
    }

} // namespace

Result<std::unique_ptr<TerminationSignals>, std::string> TerminationSignals::install(
    std::function<void(int signal)> onSignal)
{
    if (writeEnd >= 0)
        return fail(std::string("termination signals are already handled"));
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return fail(std::string("cannot make a pipe for signals: ") + std::strerror(errno));
    writeEnd = ends[1];
    std::unique_ptr<TerminationSignals> installed(new TerminationSignals(ends[0], std::move(onSignal)));

    struct sigaction action { };
    action.sa_handler = onTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction(handledSignals[i], &action, &earlierActions[i]);
    return installed;
}

TerminationSignals::TerminationSignals(int readEnd, std::function<void(int)> onSignal)
    : m_readEnd(readEnd)
    , m_onSignal(std::move(onSignal))
    , m_notifier(readEnd, QSocketNotifier::Read)
{
    QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { drain(); });
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction(handledSignals[i], &earlierActions[i], nullptr);
    ::close(writeEnd);
    writeEnd = -1;
    ::close(m_readEnd);
}

void TerminationSignals::drain()
{
    unsigned char numbers[16];
    ssize_t count;
    while ((count = ::read(m_readEnd, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            m_onSignal(numbers[i]);
    }
}

} // namespace tessil
