// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <mutex>
#endif

namespace tessil {

// Qt's event queues lock with futexes that ThreadSanitizer cannot see, so a task posted to another thread looks to
// it as if it raced with whatever the poster wrote before posting — the task itself included. Under
// ThreadSanitizer, the posting thread holds a HandOff while it posts, and the task calls received() before it reads
// anything: the two meet on one ordinary mutex, which makes the order visible. In other builds both are nothing.
class HandOff {
public:
#if defined(__SANITIZE_THREAD__)
    HandOff()
        : m_lock(order())
    { }
    static void received()
    {
        std::lock_guard lock(order());
    }

private:
    static std::mutex& order()
    {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> m_lock;
#else
    HandOff()
    { }
    static void received()
    { }
#endif
};

// Runs fn on the event loop of the receiver's thread, whichever thread calls this.
template <class F> void postTo(QObject* receiver, F&& fn)
{
    HandOff handOff;
    QMetaObject::invokeMethod(
        receiver,
        [fn = std::forward<F>(fn)]() mutable {
            HandOff::received();
            fn();
        },
        Qt::QueuedConnection);
}

// Runs fn on the main thread's event loop, whichever thread calls this.
template <class F> void postToMain(F&& fn)
{
    postTo(QCoreApplication::instance(), std::forward<F>(fn));
}

} // namespace tessil
