// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // Exercises a queue that runs its tasks one after another on a thread of its own, first for
    // order, thread name and delays, then for what stopping keeps and drops. Tasks write to locals
    // of the test, so each test waits for the queue before it reads them.
    TEST(SerialQueueTest, RunsTasksInOrderOnItsOwnNamedThreadWithDelayedOnesOnceDue)
    {
        SerialQueue queue(QStringLiteral("org.example.queue"));
        std::mutex mutex;
        std::vector<int> order;
        std::vector<QString> threads;
        auto record = [&](int step) {
            return [&, step] {
                std::lock_guard lock(mutex);
                order.push_back(step);
                threads.push_back(QThread::currentThread()->objectName());
            };
        };
        queue.postAfter(30ms, record(4));
        queue.post(record(1));
        queue.post(record(2));
        queue.run(record(3));
        EXPECT_FALSE(queue.isCurrent());
        bool onQueue = false;
        // onQueue is a plain bool read straight afterwards, which works because run returns only
        // once its task has finished.
        queue.run([&] { onQueue = queue.isCurrent(); });
        EXPECT_TRUE(onQueue);
        std::atomic<bool> delayedRan = false;
        // Posted later and with a longer delay than step 4, so once this has run, step 4 has been
        // recorded too.
        queue.postAfter(40ms, [&] { delayedRan = true; });
        while (!delayedRan)
            QThread::msleep(5);
        std::lock_guard lock(mutex);
        EXPECT_EQ(order, (std::vector { 1, 2, 3, 4 }));
        EXPECT_EQ(threads, std::vector<QString>(4, QStringLiteral("org.example.queue")));
    }

    TEST(SerialQueueTest, StopRunsWhatWasPostedThenTheLastTaskAndDropsEverythingAfter)
    {
        SerialQueue queue(QStringLiteral("org.example.queue"));
        std::vector<int> order; // touched on the queue's thread until stop returns
        queue.post([&] { order.push_back(1); });
        queue.postAfter(10s, [&] { order.push_back(99); });
        queue.stop([&] { order.push_back(2); });
        queue.post([&] { order.push_back(100); });
        // The queue has already stopped, so this call must return without running its task;
        // otherwise 101 would show up in the order.
        queue.stop([&] { order.push_back(101); });
        EXPECT_EQ(order, (std::vector { 1, 2 }));
    }

} // namespace
} // namespace tessil
