// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/ThreadedInputQueue.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <utility>

namespace tessil {

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ThreadedInputQueue::State {
    std::unique_ptr<EventService> events;
    std::unique_ptr<DesktopActions> actions;
    std::unique_ptr<InputInjector> injector;
};

ThreadedInputQueue::ThreadedInputQueue(Backends backends)
{
    m_thread.setObjectName(QStringLiteral("app.tessil.input"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            auto state = std::make_unique<State>();
            state->events = backends.events();
            state->actions = backends.actions(*state->events);
            state->injector
                = std::make_unique<InputInjector>(*state->events, *state->actions, std::move(backends.clock));
            m_whyUnavailable = state->events->whyUnavailable();
            m_state = std::move(state);
        },
        Qt::BlockingQueuedConnection);
}

ThreadedInputQueue::~ThreadedInputQueue()
{
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_state->injector->releaseAll();
            m_state.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ThreadedInputQueue::post(std::function<void(InputInjector&)> task)
{
    QMetaObject::invokeMethod(
        m_context,
        [this, task = std::move(task)] {
            // A timer that fires while the queue is being taken down finds the injector gone.
            if (m_state)
                task(*m_state->injector);
        },
        Qt::QueuedConnection);
}

void ThreadedInputQueue::run(std::function<void(InputInjector&)> task)
{
    QMetaObject::invokeMethod(
        m_context,
        [this, &task] {
            if (m_state)
                task(*m_state->injector);
        },
        Qt::BlockingQueuedConnection);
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
    if (delay <= std::chrono::milliseconds::zero()) {
        post([stroke = std::move(stroke), mods = std::move(mods)](
                 InputInjector& injector) { injector.pressShortcut(stroke, mods); });
        return;
    }
    // The timer starts on the input thread, so that it fires there; the delay counts from when the work
    // queued before it has run.
    post([this, stroke = std::move(stroke), mods = std::move(mods), delay](InputInjector&) {
        QTimer::singleShot(delay, m_context, [this, stroke, mods] {
            if (m_state)
                m_state->injector->pressShortcut(stroke, mods);
        });
    });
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
