// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "input/EventService.h"
#include "platform/pipewire/PipeWireTarget.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tessil {

// One remote desktop session of mutter's own D-Bus interfaces (org.gnome.Mutter.RemoteDesktop, with a linked
// org.gnome.Mutter.ScreenCast session recording the primary monitor, the cursor as metadata): the keyboard and the
// pointer for input, and the monitor's PipeWire stream, on the session's own PipeWire daemon, for the screen. Mutter
// asks the user nothing; it shows that the desktop is remote controlled while the session runs. The session is
// opened when asked (the first phone admitted) and opened again at the next ask once mutter has closed it.
//
// Mutter may refuse it: no mutter on the bus, or one that restricts who may open a session. A refusal is final for
// this run: the caller then takes another path. The interfaces, as mutter 43 and later serve them:
//   org.gnome.Mutter.RemoteDesktop          CreateSession() -> o
//   org.gnome.Mutter.RemoteDesktop.Session  Start(), Stop(), signal Closed(), property SessionId s,
//       NotifyPointerMotionAbsolute(s stream, d x, d y), NotifyPointerMotionRelative(d dx, d dy),
//       NotifyPointerButton(i button, b pressed), NotifyPointerAxisDiscrete(u axis, i steps),
//       NotifyPointerAxis(d dx, d dy, u flags), NotifyKeyboardKeycode(u code, b pressed),
//       NotifyKeyboardKeysym(u keysym, b pressed)
//   org.gnome.Mutter.ScreenCast             CreateSession(a{sv} {remote-desktop-session-id: s}) -> o
//   org.gnome.Mutter.ScreenCast.Session     RecordMonitor(s connector, a{sv} {cursor-mode: u}) -> o; started by
//       the remote desktop session's Start
//   org.gnome.Mutter.ScreenCast.Stream      signal PipeWireStreamAdded(u node), property Parameters a{sv}
//       {position: (ii), size: (ii)}
//
// Made and driven on the main thread; snapshot(), send() and openPipeWireRemote() may be called from any thread.
class MutterSession final : public QObject {
    Q_OBJECT

public:
    enum class State {
        // Not asked yet.
        idle,
        opening,
        started,
        // Mutter refused the session, or it was not to be asked (skipped): another path serves this run.
        refused,
        skipped,
        // Mutter ended the running session; the next ask opens one again.
        closed,
    };

    struct Snapshot {
        State state = State::idle;
        QString session;
        // The screen stream's object path (what absolute motion is relative to), its PipeWire node and area.
        QString stream;
        std::optional<std::uint32_t> node;
        Rect area;
    };

    // skipWhy: when not empty, mutter is never asked and the session stays skipped for that reason.
    explicit MutterSession(QDBusConnection bus, std::string skipWhy = {});
    ~MutterSession() override;

    // Opens the session unless it runs, is being opened, or was refused or skipped.
    void request();

    Snapshot snapshot() const;
    // Why mutter's session does not serve input, for the user; empty while it runs.
    std::string whyNot() const;

    // Calls a method of the running session and waits for its answer, at most sendTimeout; the arguments are the
    // method's own. False when no session runs or mutter refused or did not answer the call.
    bool send(const char* method, const QVariantList& arguments);

    // The session's screen stream, waiting up to openTimeout for a session being opened.
    Result<PipeWireTarget, std::string> openPipeWireRemote();

    static constexpr std::chrono::milliseconds sendTimeout { 500 };
    static constexpr std::chrono::milliseconds openTimeout { 3000 };

signals:
    void stateChanged();

private slots:
    void onClosed(const QDBusMessage& message);
    void onStreamAdded(uint node, const QDBusMessage& message);

private:
    enum class Step {
        none,
        createRemoteDesktop,
        readSessionId,
        createScreenCast,
        recordMonitor,
        start,
        streamAdded,
        readParameters,
        warmUp,
    };

    // Calls a method asynchronously as the given step; the answer goes to `answered` unless the step was left.
    void call(Step step, const QDBusMessage& message, void (MutterSession::*answered)(const QDBusMessage&));
    void createdRemoteDesktop(const QDBusMessage& reply);
    void readSessionId(const QDBusMessage& reply);
    void createdScreenCast(const QDBusMessage& reply);
    void recordedMonitor(const QDBusMessage& reply);
    void started(const QDBusMessage& reply);
    void readParameters(const QDBusMessage& reply);
    void warmedUp(const QDBusMessage& reply);
    void nextWarmUp();
    void stopCalls();
    void fail(State state, std::string why);
    void setState(State state, std::string why);

    QDBusConnection m_bus;
    Step m_step = Step::none;
    // Counts the openings, so that a late answer to an earlier one is told apart.
    std::uint64_t m_attempt = 0;
    QString m_session;
    QString m_screenCast;
    QString m_stream;
    std::uint32_t m_node = 0;
    std::vector<std::pair<const char*, QVariantList>> m_warmUps;

    mutable std::mutex m_mutex; // guards what follows
    std::condition_variable m_changed;
    State m_state = State::idle;
    std::string m_why;
    Snapshot m_running;
};

} // namespace tessil
