// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avahi/QtAvahiPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <sys/time.h>

// Avahi declares these types and leaves their contents to the main loop. They are freed from inside their
// own callbacks, so the Qt objects behind them are only stopped then and deleted later by the event loop.
struct AvahiWatch {
    int fd;
    // Zero until a notifier first fires; watchGetEvents hands back whatever was stored here last.
    AvahiWatchEvent happened;
    AvahiWatchCallback callback;
    void* userdata;
    // Null until setNotifier is first asked for that direction; from then on it is switched on and
    // off, and goes only with the watch.
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback;
    void* userdata;
    QTimer* timer = nullptr;
};

namespace tessil {

namespace {

    // Notifies of the one event through the watch's callback, which may free the watch.
    QSocketNotifier* makeNotifier(AvahiWatch* watch, QSocketNotifier::Type type, AvahiWatchEvent event)
    {
        // Made without a parent, so watchFree has to dispose of it.
        auto* notifier = new QSocketNotifier(watch->fd, type);
        // The callback comes last because it may free the watch; nothing may read the watch after
        // it.
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [watch, event] {
            watch->happened = event;
            watch->callback(watch, watch->fd, event, watch->userdata);
        });
        return notifier;
    }

    // Creates the notifier on first need and writes it back through the reference into the watch.
    // A direction that was never wanted stays null and costs nothing.
    void setNotifier(
        AvahiWatch* watch, QSocketNotifier*& notifier, bool wanted, QSocketNotifier::Type type, AvahiWatchEvent event)
    {
        if (wanted && !notifier)
            notifier = makeNotifier(watch, type, event);
        if (notifier)
            notifier->setEnabled(wanted);
    }

    void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events)
    {
        // The events are a bit mask and replace the earlier choice: with AVAHI_WATCH_IN alone, the
        // reader is enabled and an existing writer disabled.
        setNotifier(watch, watch->reader, events & AVAHI_WATCH_IN, QSocketNotifier::Read, AVAHI_WATCH_IN);
        setNotifier(watch, watch->writer, events & AVAHI_WATCH_OUT, QSocketNotifier::Write, AVAHI_WATCH_OUT);
    }

    AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
    {
        auto* watch = new AvahiWatch { fd, AvahiWatchEvent(0), callback, userdata };
        watchUpdate(watch, events);
        return watch;
    }

    AvahiWatchEvent watchGetEvents(AvahiWatch* watch)
    {
        return watch->happened;
    }

    void watchFree(AvahiWatch* watch)
    {
        for (QSocketNotifier* notifier : { watch->reader, watch->writer }) {
            if (notifier) {
                // Disabled at once, since its handler holds the watch deleted below; deleted
                // later, since this may be running inside that handler.
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        delete watch;
    }

    // Avahi's times are absolute, on the wall clock of gettimeofday.
    std::chrono::milliseconds delayUntil(const timeval& when)
    {
        timeval now {};
        ::gettimeofday(&now, nullptr);
        // At 9 s 900000 µs, a time of 10 s 250000 µs leaves 350000 µs, so 350 ms.
        auto micros = (std::chrono::seconds(when.tv_sec) + std::chrono::microseconds(when.tv_usec))
            - (std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_usec));
        // A time already past becomes a zero delay, which fires on the next pass of the event loop
        // instead of giving a negative interval.
        if (micros.count() <= 0)
            return std::chrono::milliseconds(0);
        // Rounded up, so that the delay isn't cut short: 1200 µs gives 2 ms, where 1 ms would fire
        // before the time asked for.
        return std::chrono::ceil<std::chrono::milliseconds>(micros);
    }

    void timeoutUpdate(AvahiTimeout* timeout, const timeval* when)
    {
        // Starting a running timer replaces its delay; a null time disarms it but keeps the
        // timeout for a later update.
        if (when)
            timeout->timer->start(delayUntil(*when));
        else
            timeout->timer->stop();
    }

    AvahiTimeout* timeoutNew(const AvahiPoll*, const timeval* when, AvahiTimeoutCallback callback, void* userdata)
    {
        auto* timeout = new AvahiTimeout { callback, userdata };
        timeout->timer = new QTimer;
        timeout->timer->setSingleShot(true);
        timeout->timer->setTimerType(Qt::PreciseTimer);
        // As with a watch, the callback may free the timeout, so nothing follows it.
        QObject::connect(timeout->timer, &QTimer::timeout, timeout->timer,
            [timeout] { timeout->callback(timeout, timeout->userdata); });
        timeoutUpdate(timeout, when);
        return timeout;
    }

    void timeoutFree(AvahiTimeout* timeout)
    {
        // Stopped first, as a later firing would reach the deleted timeout through the handler's
        // captured pointer.
        timeout->timer->stop();
        timeout->timer->deleteLater();
        delete timeout;
    }

} // namespace

QtAvahiPoll::QtAvahiPoll()
    : m_api {
        .userdata = this,
        .watch_new = watchNew,
        .watch_update = watchUpdate,
        .watch_get_events = watchGetEvents,
        .watch_free = watchFree,
        .timeout_new = timeoutNew,
        .timeout_update = timeoutUpdate,
        .timeout_free = timeoutFree,
    }
{ }

} // namespace tessil
