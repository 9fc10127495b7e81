// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/SerialQueue.h"

#include <QObject>
#include <QTimer>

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

void SerialQueue::invoke(std::function<void()> call, Qt::ConnectionType type)
{
    QObject* context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        context = m_context;
        if (context && type == Qt::QueuedConnection) {
            // Queued under the lock, so that stop cannot take the context away in between.
            QMetaObject::invokeMethod(context, std::move(call), type);
            return;
        }
    }
    if (context)
        QMetaObject::invokeMethod(context, std::move(call), type);
}

void SerialQueue::post(std::function<void()> task)
{
    invoke(
        [this, task = std::move(task)] {
            if (!m_stopping)
                task();
        },
        Qt::QueuedConnection);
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
    invoke(
        [this, &task] {
            if (!m_stopping)
                task();
        },
        Qt::BlockingQueuedConnection);
}

void SerialQueue::stop(const std::function<void()>& last)
{
    Q_ASSERT(!isCurrent());
    // Everything posted so far runs before this call; whatever is posted after it finds m_stopping set.
    invoke(
        [this, &last] {
            if (m_stopping)
                return;
            m_stopping = true;
            if (last)
                last();
        },
        Qt::BlockingQueuedConnection);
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
