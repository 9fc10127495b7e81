// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>

class QObject;

namespace tessil {

// A named thread with its own event loop that runs the tasks posted to it one at a time, in the order they were
// posted; a delayed task runs once its delay has passed, counted from when the tasks posted before it have run.
// Every call may be made from any thread. Once stop has returned no task runs again: work already posted has
// run, delayed tasks not yet due are dropped, and the thread has ended.
class SerialQueue {
public:
    explicit SerialQueue(const QString& name);
    // Stops the queue if it still runs.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs the task on the queue's thread and returns once it has run. Never call it on that thread.
    void run(const std::function<void()>& task);
    // Runs the work already posted, then `last`, and ends the thread; later posts are dropped.
    void stop(const std::function<void()>& last = {});

    // True on the queue's own thread.
    bool isCurrent() const;
    // The object that lives on the queue's thread: a parent or receiver for what must live there too.
    QObject* context() const { return m_context; }

private:
    // Hands the call to the queue's thread unless the queue has stopped; false if it had.
    bool invoke(std::function<void()> call);
    // Hands the call over as invoke does and returns once it has run, or at once if the queue had stopped.
    void invokeAndWait(std::function<void()> call);

    QThread m_thread;
    mutable std::mutex m_mutex;
    QObject* m_context = nullptr; // lives on the queue's thread; null once stopped (guarded by m_mutex)
    bool m_stopping = false; // written and read on the queue's thread only
};

} // namespace tessil
