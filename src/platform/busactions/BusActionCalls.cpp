// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/busactions/BusActionCalls.h"

#include "platform/report/Report.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>

#include <cstdio>

namespace tessil {

namespace {

    // Sends D-Bus calls asynchronously and handles each answer in a watcher's handler on the event
    // loop. A failure goes to the caller's fallback or, without one, to a report made once per
    // action, and locking the screen chains two calls through that fallback. The handlers share
    // the in-flight count and a liveness token, which they check before touching the object.
    constexpr int callTimeoutMilliseconds = 2000;

} // namespace

BusActionCalls::BusActionCalls(Report report)
    : m_report(std::move(report))
{
    if (!m_report)
        m_report = [](const std::string& line) { report::warning(line); };
}

BusActionCalls::~BusActionCalls()
{
    *m_alive = false;
}

void BusActionCalls::unavailable(SystemAction action, const std::string& why)
{
    // Only the first insertion of an action reports; a later failure of the same action stays
    // quiet even if its reason differs.
    if (m_reported.insert(action).second)
        m_report(why);
}

void BusActionCalls::call(SystemAction action, Bus bus, const QDBusMessage& message, const std::string& what,
    std::function<void(const QDBusMessage&)> onDone, std::function<void()> onError)
{
    auto connection = bus == Bus::system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, callTimeoutMilliseconds));
    // The handler keeps only a weak reference, so the token expires with this object, its sole
    // owner.
    std::weak_ptr<bool> alive = m_alive;
    ++m_inFlight;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [this, alive, action, what, onDone = std::move(onDone), onError = std::move(onError)](
            QDBusPendingCallWatcher* done) {
            // Comes before the liveness check, so that the parentless watcher is freed even when
            // this object is gone.
            done->deleteLater();
            if (alive.expired())
                return;
            // What follows from this answer is sent before this call counts as answered.
            if (done->isError()) {
                if (onError)
                    onError();
                else
                    unavailable(action, what + " (" + done->error().message().toStdString() + ")");
            } else if (onDone)
                onDone(done->reply());
            // When logind fails in lockScreen, the count goes 1, 2, 1 and not through 0 between
            // the two calls.
            --m_inFlight;
        });
}

void BusActionCalls::lockScreen(const ScreenSaver& saver, const std::string& whyNot, std::function<void()> orElse)
{
    const auto logind = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session", "Lock");
    // The description is left empty because the fallback handles the failure; an empty orElse
    // makes the second call report whyNot.
    call(SystemAction::lockScreen, Bus::system, logind, {}, {}, [this, saver, whyNot, orElse = std::move(orElse)] {
        const auto message = QDBusMessage::createMethodCall(saver.service, saver.path, saver.interface, "Lock");
        call(SystemAction::lockScreen, Bus::session, message, whyNot, {}, orElse);
    });
}

} // namespace tessil
