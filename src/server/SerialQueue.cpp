// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/SerialQueue.h"

#include "server/HandOff.h"

#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <utility>

namespace tessil {

SerialQueue::SerialQueue(const QString& name)
{
    m_thread.setObjectName(name);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

SerialQueue::~SerialQueue()
{
    stop();
}

bool SerialQueue::invoke(std::function<void()> call)
{
    // Queued under the lock, so that stop cannot take the context away in between.
    std::lock_guard lock(m_mutex);
    if (!m_context)
        return false;
    postTo(m_context, std::move(call));
    return true;
}

void SerialQueue::invokeAndWait(std::function<void()> call)
{
    struct Completion {
        std::mutex mutex;
        std::condition_variable over;
        bool done = false;
    };
    // Signals the waiting thread when the call has run, or when the thread ended with it still queued and dropped
    // it unrun: either way its last copy goes.
    struct Signal {
        explicit Signal(std::shared_ptr<Completion> shared)
            : completion(std::move(shared))
        { }
        Signal(const Signal&) = delete;
        Signal& operator=(const Signal&) = delete;
        ~Signal()
        {
            std::lock_guard lock(completion->mutex);
            completion->done = true;
            completion->over.notify_all();
        }
        std::shared_ptr<Completion> completion;
    };
    auto completion = std::make_shared<Completion>();
    {
        auto signal = std::make_shared<Signal>(completion);
        if (!invoke([call = std::move(call), signal = std::move(signal)] { call(); }))
            return;
    }
    std::unique_lock lock(completion->mutex);
    completion->over.wait(lock, [&] { return completion->done; });
}

void SerialQueue::post(std::function<void()> task)
{
    invoke([this, task = std::move(task)] {
        if (!m_stopping)
            task();
    });
}

void SerialQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> task)
{
    // The timer starts on the queue's thread, so that it fires there, and only once the work before it has run.
    post([this, delay, task = std::move(task)]() mutable {
        QTimer::singleShot(delay, m_context, [this, task = std::move(task)] {
            if (!m_stopping)
                task();
        });
    });
}

void SerialQueue::run(const std::function<void()>& task)
{
    Q_ASSERT(!isCurrent());
    invokeAndWait([this, &task] {
        if (!m_stopping)
            task();
    });
}

void SerialQueue::stop(const std::function<void()>& last)
{
    Q_ASSERT(!isCurrent());
    // Everything posted so far runs before this call; whatever is posted after it finds m_stopping set.
    invokeAndWait([this, &last] {
        if (m_stopping)
            return;
        m_stopping = true;
        if (last)
            last();
    });
    QObject* context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        context = std::exchange(m_context, nullptr);
    }
    m_thread.quit();
    m_thread.wait();
    // The thread has ended: the context and the timers and events still queued for it go here.
    delete context;
}

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == &m_thread;
}

} // namespace tessil
