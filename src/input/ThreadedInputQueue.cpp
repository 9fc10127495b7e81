// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/ThreadedInputQueue.h"

#include <chrono>
#include <utility>

namespace tessil {

// Builds the injector and its backends on one thread, passes work to that thread and takes
// everything down there again. Input calls wrap their arguments in a task that owns them and
// return at once, while the constructor and run() wait for theirs. The unavailability reasons are
// copied out at the start, so reading them needs no trip to the input thread.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Members are destroyed in reverse order, so the injector goes before the actions and the event
// service it was built on.
struct ThreadedInputQueue::State {
    std::unique_ptr<EventService> events;
    std::unique_ptr<DesktopActions> actions;
    std::unique_ptr<InputInjector> injector;
};

ThreadedInputQueue::ThreadedInputQueue(Backends backends)
{
    m_queue.run([&] {
        auto state = std::make_unique<State>();
        state->events = backends.events();
        state->actions = backends.actions(*state->events);
        state->injector = std::make_unique<InputInjector>(*state->events, *state->actions, std::move(backends.clock));
        m_whyUnavailable = state->events->whyUnavailable();
        m_whyActionsUnavailable = state->actions->whyUnavailable();
        m_state = std::move(state);
    });
}

ThreadedInputQueue::~ThreadedInputQueue()
{
    // The injector releases what it holds while its backends still exist; only then is the state
    // destroyed.
    m_queue.stop([this] {
        m_state->injector->releaseAll();
        m_state.reset();
    });
}

void ThreadedInputQueue::post(std::function<void(InputInjector&)> task)
{
    m_queue.post([this, task = std::move(task)] { task(*m_state->injector); });
}

void ThreadedInputQueue::run(std::function<void(InputInjector&)> task)
{
    // Capturing the task by reference holds only because this call waits until it has run.
    m_queue.run([this, &task] { task(*m_state->injector); });
}

void ThreadedInputQueue::handle(Message message)
{
    post([message = std::move(message)](InputInjector& injector) { injector.handle(message); });
}

void ThreadedInputQueue::installKeyMap(KeyMap map)
{
    post([map = std::move(map)](InputInjector& injector) mutable { injector.installKeyMap(std::move(map)); });
}

void ThreadedInputQueue::pressShortcut(KeyStroke stroke, std::vector<Modifier> mods, std::chrono::milliseconds delay)
{
    // A zero or negative delay joins the ordinary queue and keeps its place in call order; with
    // 300 ms, tasks posted meanwhile can run first.
    if (delay <= std::chrono::milliseconds::zero()) {
        post([stroke = std::move(stroke), mods = std::move(mods)](
                 InputInjector& injector) { injector.pressShortcut(stroke, mods); });
        return;
    }
    m_queue.postAfter(delay,
        [this, stroke = std::move(stroke), mods = std::move(mods)] { m_state->injector->pressShortcut(stroke, mods); });
}

void ThreadedInputQueue::releaseAll()
{
    post([](InputInjector& injector) { injector.releaseAll(); });
}

std::string ThreadedInputQueue::whyUnavailable() const
{
    return m_whyUnavailable;
}

} // namespace tessil
