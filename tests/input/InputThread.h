// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeDesktopActions.h"
#include "FakeEventService.h"
#include "input/ThreadedInputQueue.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace tessil::test {

// Hands the queue backends that post to fakes the test keeps, so that what was posted can be read after the
// queue is gone. Notes any call made from another thread than the input thread.
class BorrowedEventService final : public EventService {
public:
    // Keeps references, so both the fake and the flag must outlive this object. The check covers
    // construction too, which has to happen on the input thread like any later call.
    BorrowedEventService(FakeEventService& target, std::atomic<bool>& strayCall)
        : m_target(target)
        , m_strayCall(strayCall)
    {
        check();
    }

    // The comma runs the check first and then returns the fake's answer. The one-line overrides
    // below work the same way.
    std::optional<Point> cursorLocation() override { return check(), m_target.cursorLocation(); }
    std::vector<Rect> activeDisplays() override { return check(), m_target.activeDisplays(); }
    double doubleClickInterval() override { return check(), m_target.doubleClickInterval(); }
    void moveTo(Point at) override
    {
        check();
        m_target.moveTo(at);
    }
    void pressButton(MouseButton button, bool down) override
    {
        check();
        m_target.pressButton(button, down);
    }
    void turnWheel(std::int32_t vertical, std::int32_t horizontal) override
    {
        check();
        m_target.turnWheel(vertical, horizontal);
    }
    void pressKey(std::uint32_t code, ModifierSet modifiers) override
    {
        check();
        m_target.pressKey(code, modifiers);
    }
    void pressKeysym(std::uint32_t keysym, ModifierSet modifiers) override
    {
        check();
        m_target.pressKeysym(keysym, modifiers);
    }
    void typeScalar(char32_t scalar, ModifierSet modifiers) override
    {
        check();
        m_target.typeScalar(scalar, modifiers);
    }
    std::string whyUnavailable() override { return check(), m_target.whyUnavailable(); }

    // Destruction counts as a call: the queue has to destroy its backend on the input thread as
    // well.
    ~BorrowedEventService() override { check(); }

private:
    // Recognizes the input thread by its object name, so the name here and the one the queue gives
    // its thread must match, or every call counts as stray. The flag is only ever set, which means
    // one stray call stays visible until the test looks.
    void check()
    {
        if (QThread::currentThread()->objectName() != QStringLiteral("app.tessil.input"))
            m_strayCall = true;
    }

    FakeEventService& m_target;
    // Atomic because the input thread may use it while the test's thread reads it.
    std::atomic<bool>& m_strayCall;
};

// Forwards to a fake that outlives it, without checking the thread.
class BorrowedDesktopActions final : public DesktopActions {
public:
    explicit BorrowedDesktopActions(FakeDesktopActions& target)
        : m_target(target)
    { }

    void perform(SystemAction action) override { m_target.perform(action); }
    std::string whyUnavailable() override { return m_target.whyUnavailable(); }

private:
    FakeDesktopActions& m_target;
};

// Holds the fakes and the flag on the test's side. It must outlive every queue built from
// backends(), because the backends refer to its members.
struct InputThread {
    explicit InputThread(Point cursor = { 100, 100 }) { events.setCursor(cursor); }

    // The factories capture this, so the object must stay where it is while a queue uses them.
    // Each call makes new wrappers around the same fakes, which lets a test build a second queue
    // and keep reading one record. The action factory has no use for the event service it is
    // handed.
    ThreadedInputQueue::Backends backends()
    {
        return {
            .events = [this] { return std::make_unique<BorrowedEventService>(events, strayCall); },
            .actions = [this](EventService&) { return std::make_unique<BorrowedDesktopActions>(actions); },
        };
    }

    FakeEventService events;
    FakeDesktopActions actions;
    std::atomic<bool> strayCall = false;
};

} // namespace tessil::test
