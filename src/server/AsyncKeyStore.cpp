// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/AsyncKeyStore.h"

#include "server/HandOff.h"

#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tessil {

// Shared by the object and its thread, which may outlive it while a call hangs.
struct AsyncKeyStore::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    // Told when a task is done.
    std::condition_variable done;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool busy = false;
    // Where answers go; null once the object is gone. Guarded by mutex.
    AsyncKeyStore* home = nullptr;

    static void loop(const std::shared_ptr<Worker>& worker)
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(worker->mutex);
                worker->wake.wait(lock, [&] { return worker->stopping || !worker->tasks.empty(); });
                if (worker->tasks.empty())
                    return;
                task = std::move(worker->tasks.front());
                worker->tasks.pop_front();
                worker->busy = true;
            }
            task();
            std::lock_guard lock(worker->mutex);
            worker->busy = false;
            worker->done.notify_all();
        }
    }
};

AsyncKeyStore::AsyncKeyStore(std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent)
    , m_limit(limit)
    , m_worker(std::make_shared<Worker>())
{
    m_worker->home = this;
    std::thread([worker = m_worker] { Worker::loop(worker); }).detach();
}

AsyncKeyStore::~AsyncKeyStore()
{
    std::unique_lock lock(m_worker->mutex);
    m_worker->home = nullptr;
    // Work already handed over still runs (a key removal must not be lost), answers go nowhere.
    m_worker->stopping = true;
    m_worker->wake.notify_one();
    // The store that the work uses goes soon after this object: the work is given a moment to end first, but
    // a call that hangs is not waited for.
    m_worker->done.wait_for(lock, std::min<std::chrono::milliseconds>(m_limit, std::chrono::seconds(2)),
        [&] { return m_worker->tasks.empty() && !m_worker->busy; });
}

void AsyncKeyStore::post(std::function<void()> work)
{
    std::lock_guard lock(m_worker->mutex);
    m_worker->tasks.push_back(std::move(work));
    m_worker->wake.notify_one();
}

void AsyncKeyStore::submit(std::function<void()> work, std::function<void(bool answered)> finished)
{
    struct Call {
        bool over = false; // on the main thread only
        std::function<void(bool)> finished;
    };
    auto call = std::make_shared<Call>(Call { false, std::move(finished) });
    auto finish = [call](bool answered) {
        if (std::exchange(call->over, true))
            return;
        call->finished(answered);
    };
    QTimer::singleShot(m_limit, this, [finish] { finish(false); });
    post([worker = std::weak_ptr<Worker>(m_worker), work = std::move(work), finish] {
        work();
        auto alive = worker.lock();
        if (!alive)
            return;
        std::lock_guard lock(alive->mutex);
        if (alive->home)
            postTo(alive->home, [finish] { finish(true); });
    });
}

std::string AsyncKeyStore::timeoutText() const
{
    const auto milliseconds = m_limit.count();
    return "the key store did not answer within "
        + (milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " seconds"
                                    : std::to_string(milliseconds) + " ms");
}

} // namespace tessil
