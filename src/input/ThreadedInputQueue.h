// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/DesktopActions.h"
#include "input/EventService.h"
#include "input/InputInjector.h"
#include "server/InputQueue.h"
#include "server/SerialQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace tessil {

// Seconds since an arbitrary point, from the monotonic clock.
double monotonicSeconds();

// The input thread ("app.tessil.input"): a thread with its own event loop that owns the one InputInjector and
// the backends it posts through, and runs every call into them in call order. Whatever else injects input (the
// datagram receiver) posts its work here too, so the injector is never entered twice at once.
class ThreadedInputQueue final : public InputQueue {
public:
    // Each factory is called once, on the input thread, and what it makes is used and destroyed there: an X
    // connection belongs to the thread that uses it.
    struct Backends {
        std::function<std::unique_ptr<EventService>()> events;
        // Made after the event service, which the actions may press keys through.
        std::function<std::unique_ptr<DesktopActions>(EventService&)> actions;
        InputInjector::Clock clock = monotonicSeconds;
    };

    // Starts the thread and returns once the backends are made.
    explicit ThreadedInputQueue(Backends backends);
    // Work already posted runs and a delayed shortcut not yet due is dropped; then held buttons are released and
    // the backends go, before the thread ends.
    ~ThreadedInputQueue() override;

    ThreadedInputQueue(const ThreadedInputQueue&) = delete;
    ThreadedInputQueue& operator=(const ThreadedInputQueue&) = delete;

    void handle(Message message) override;
    void installKeyMap(KeyMap map) override;
    void pressShortcut(KeyStroke stroke, std::vector<Modifier> mods, std::chrono::milliseconds delay) override;
    void releaseAll() override;
    // The event backend's reason, as it was when the thread started.
    std::string whyUnavailable() const override;
    // What the desktop actions lacked when the thread started.
    std::string whyActionsUnavailable() const { return m_whyActionsUnavailable; }

    // Runs the task on the input thread after the work already posted. Callable from any thread.
    void post(std::function<void(InputInjector&)> task);
    // Runs the task on the input thread and returns once it has run. Never call it on the input thread.
    void run(std::function<void(InputInjector&)> task);

private:
    struct State;

    std::unique_ptr<State> m_state; // used on the input thread only
    SerialQueue m_queue { QStringLiteral("app.tessil.input") };
    std::string m_whyUnavailable; // written before the constructor returns, then only read
    std::string m_whyActionsUnavailable; // likewise
};

} // namespace tessil
