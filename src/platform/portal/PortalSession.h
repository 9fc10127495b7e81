// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "input/EventService.h"
#include "platform/pipewire/PipeWireTarget.h"
#include "server/Defaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessil {

// One session of the desktop portal's RemoteDesktop interface with the ScreenCast sources on the same session:
// the keyboard and the pointer for input, and one monitor for the screen, with the cursor as metadata (else drawn
// in). The user consents to it in a dialog of the desktop, so it is opened when asked (the first phone admitted),
// not before; refused or closed, it is asked for again at the next ask, at most once a minute. Where the portal
// can remember the consent (RemoteDesktop version 2 and later), the token it gives is kept in the defaults file
// and handed back at the next start.
//
// Made and driven on the main thread; snapshot() and send() may be called from any thread (the input thread
// posts its events through them).
class PortalSession final : public QObject {
    Q_OBJECT

public:
    enum class State {
        // Not asked yet.
        idle,
        // The portal's calls and the user's dialog are under way.
        asking,
        started,
        refused,
        closed,
        // No portal answers on the session bus.
        noPortal,
    };

    // What the input thread reads of the session.
    struct Snapshot {
        State state = State::idle;
        QString handle;
        // The screen stream's node and area, when the portal gave one.
        std::optional<std::uint32_t> node;
        Rect area;
        // The portal left an input call unanswered and has not answered since: input is dropped meanwhile.
        bool hung = false;
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // defaults may be null: no consent is remembered then. The portal's versions are read at once.
    explicit PortalSession(QDBusConnection bus, Defaults* defaults = nullptr, Clock clock = {});
    ~PortalSession() override;

    // Opens the session unless it is open or being opened, or was refused or closed less than a minute ago.
    void request();

    Snapshot snapshot() const;
    // Why input does not reach the desktop, for the user; empty while the session runs with both devices.
    std::string whyNot() const;
    // The RemoteDesktop and ScreenCast versions of the portal, 0 while unknown.
    std::uint32_t remoteDesktopVersion() const;
    std::uint32_t screenCastVersion() const;

    // Calls a method of the RemoteDesktop interface on the running session and waits for its answer, so that
    // events arrive in the order they are sent; the arguments follow the session handle and the options.
    // False when no session runs or the portal refused the call. A call the portal leaves unanswered for
    // sendTimeout marks the session hung: until the portal answers again (a harmless call tries it now and then),
    // calls are dropped at once rather than each waiting in turn, and the keys and buttons released meanwhile are
    // released once it answers.
    bool send(const char* method, const QVariantList& arguments, const QVariantMap& options = {});

    // The PipeWire remote of the session's screen, its node and area; the reason when there is none, or when the
    // portal has not given it within openTimeout.
    Result<PipeWireTarget, std::string> openPipeWireRemote();

    static constexpr std::chrono::milliseconds sendTimeout { 500 };
    static constexpr std::chrono::milliseconds openTimeout { 3000 };

signals:
    // The state changed (consent given or refused, the session closed).
    void stateChanged();

private slots:
    void onResponse(uint response, const QVariantMap& results, const QDBusMessage& message);
    void onClosed(const QDBusMessage& message);
    void onProbeAnswered();
    void onProbeFailed();

private:
    enum class Step {
        none,
        create,
        selectDevices,
        selectSources,
        start,
        warmUp
    };

    void readVersions();
    void call(Step step, const QString& interface, const QString& method, QVariantList arguments, QVariantMap options);
    void next(const QVariantMap& results);
    void finishStart(const QVariantMap& results);
    void warmUp();
    void nextWarmUp();
    void giveUp(State state, std::string why);
    void setState(State state, std::string why);
    // Tries whether a hung portal answers again.
    void probe(const QString& handle);
    void keepRelease(const char* method, const QVariantList& arguments);
    QString requestPath(const QString& token) const;
    void watchRequest(const QString& path);
    void unwatchRequest();

    QDBusConnection m_bus;
    Defaults* m_defaults;
    Clock m_clock;

    Step m_step = Step::none;
    QString m_requestPath;
    std::uint64_t m_tokens = 0;
    QString m_sessionHandle;
    std::optional<std::chrono::steady_clock::time_point> m_lastAsk;
    std::uint32_t m_cursorModes = 0;
    std::uint32_t m_devices = 0;
    std::optional<std::uint32_t> m_node;
    Rect m_area;
    std::vector<std::pair<QString, QVariantList>> m_warmUps;

    mutable std::mutex m_mutex; // guards what follows
    State m_state = State::idle;
    std::string m_why;
    QString m_runningHandle; // the handle, once the session runs
    std::optional<std::uint32_t> m_runningNode;
    Rect m_runningArea;
    std::uint32_t m_remoteDesktopVersion = 0;
    std::uint32_t m_screenCastVersion = 0;
    bool m_hung = false;
    // A call that tries whether the hung portal answers again is under way.
    bool m_probing = false;
    std::chrono::steady_clock::time_point m_lastProbe;
    // Releases of keys and buttons the hung portal was not told of, sent once it answers again so that nothing
    // it pressed stays held.
    std::vector<std::pair<QString, QVariantList>> m_releases;
};

} // namespace tessil
