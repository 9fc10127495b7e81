// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/ThreadedInputQueue.h"

#include "EventLoop.h"
#include "InputThread.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using Event = FakeEventService::Event;
    using Button = FakeEventService::Button;

    // Runs a real queue with its own thread against the borrowed fakes. Calls on the queue return
    // before their effects are posted, so a test either waits for a number of events or destroys
    // the queue before it compares the record.
    struct QueueTest : testing::Test {
        test::InputThread thread;
        // Declared after thread and so destroyed before it, while the fakes its backends refer to
        // still exist.
        std::unique_ptr<ThreadedInputQueue> queue = std::make_unique<ThreadedInputQueue>(thread.backends());

        // Waits for at least count events since the start of the test. Reading them this way
        // leaves them in the record.
        bool waitForEvents(std::size_t count)
        {
            return waitUntil([&] { return thread.events.events().size() >= count; });
        }
    };

    // The shortcut is requested first but is due 50 ms later, so it is posted after Return and the
    // text. It needs the key map installed ahead of it to press key 55.
    TEST_F(QueueTest, RunsInCallOrderOnTheInputThreadWithDelayedShortcutsOnceDue)
    {
        queue->installKeyMap({ { "v", { 55, false } } });
        queue->pressShortcut(KeyStroke::character("v"), { Modifier::command }, 50ms);
        queue->handle(msg::Key { .value = SpecialKey::returnKey });
        queue->handle(msg::Text { .value = "x" });
        queue->handle(msg::Action { .value = SystemAction::lockScreen });
        ASSERT_TRUE(waitForEvents(3));
        EXPECT_EQ(thread.events.events(),
            (std::vector<Event> { FakeEventService::Keysym { 0xff0d, {} }, FakeEventService::Scalar { U'x', {} },
                FakeEventService::Key { 55, { ModifierKey::control } } }));
        EXPECT_EQ(thread.actions.performed(), std::vector { SystemAction::lockScreen });
        // Ends the queue before the flag is read, so that the destruction of the backend is
        // checked too.
        queue.reset();
        EXPECT_FALSE(thread.strayCall);
    }

    TEST_F(QueueTest, ReportsWhyTheBackendCannotPost)
    {
        // The first queue goes before the fake is changed, and the reason is set before the second
        // one is built from the same fakes.
        queue.reset();
        thread.events.setWhyUnavailable("no X display");
        queue = std::make_unique<ThreadedInputQueue>(thread.backends());
        EXPECT_EQ(queue->whyUnavailable(), "no X display");
    }

    TEST_F(QueueTest, HeldButtonsAreReleasedOnRequestAndAtShutdown)
    {
        queue->handle(msg::ButtonDown { .value = MouseButton::left });
        queue->releaseAll();
        ASSERT_TRUE(waitForEvents(2));
        queue->handle(msg::ButtonDown { .value = MouseButton::right });
        // Due long after the test is over. Shutdown must neither wait for it nor post it, which
        // would add a fifth event.
        queue->pressShortcut(KeyStroke::character("v"), { Modifier::command }, 10s);
        // The release of the right button is in the record as soon as this returns, so no waiting
        // is needed before the comparison.
        queue.reset();
        EXPECT_EQ(thread.events.events(),
            (std::vector<Event> { Button { MouseButton::left, true, { 100, 100 } },
                Button { MouseButton::left, false, { 100, 100 } }, Button { MouseButton::right, true, { 100, 100 } },
                Button { MouseButton::right, false, { 100, 100 } } }));
    }

} // namespace
} // namespace tessil
