// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "platform/pipewire/PipeWireTarget.h"
#include "platform/portal/PortalRequest.h"
#include "server/Defaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessil {

// One session of the desktop portal's ScreenCast interface alone, for the peek where input reaches the desktop
// another way: one monitor, with the cursor as metadata (else drawn in). The user consents to it in a dialog of the
// desktop, so it is opened when the first peek asks for the screen, not before; refused or closed, it is asked for
// again at a later peek, at most once a minute. Where the portal can remember the consent (ScreenCast version 4
// and later), the token it gives is kept in the given store under a key of its own and handed back at the next
// start, so that the user is asked once, not at every start; a token the portal does not take costs one more
// dialog, never more.
//
// Made and driven on the main thread; state(), whyNot() and openPipeWireRemote() may be called from any thread.
class PortalScreenCast final : public QObject {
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

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // defaults may be null: no consent is remembered then, and the desktop asks at every start. The portal's
    // version is read at once.
    explicit PortalScreenCast(QDBusConnection bus, Defaults* defaults = nullptr, Clock clock = {});
    ~PortalScreenCast() override;

    // Made on the main thread, for the capture's thread to share: deleted on the main thread whoever lets go last.
    static std::shared_ptr<PortalScreenCast> make(QDBusConnection bus, Defaults* defaults);

    // Forgets the consent kept in the store, for a user who wants the desktop's dialog at every start.
    static void forgetConsent(Defaults& defaults);

    // Opens the session unless it is open or being opened, or was refused or closed less than a minute ago.
    void request();

    State state() const;
    // Why the screen cannot be shared, for the user; empty while the session runs.
    std::string whyNot() const;
    // The ScreenCast version of the portal, 0 while unknown.
    std::uint32_t version() const;

    // The PipeWire remote of the session's screen, its node and area; the reason when there is none. From a thread
    // other than the main thread, a session not yet open is asked for first and its answer awaited for askWait (a
    // kept consent answers well within it; a dialog the user has not answered by then leaves this peek without a
    // picture, and a later one finds the session open).
    Result<PipeWireTarget, std::string> openPipeWireRemote();

    static constexpr std::chrono::milliseconds askWait { 10000 };
    static constexpr std::chrono::milliseconds openTimeout { 3000 };

signals:
    void stateChanged();

private slots:
    void onClosed(const QDBusMessage& message);

private:
    enum class Step {
        none,
        create,
        selectSources,
        start,
    };

    void readVersion();
    void ask(bool withToken);
    void answered(const PortalAnswer& answer);
    void next(const QVariantMap& results);
    void closeSession();
    void giveUp(State state, std::string why);
    void setState(State state, std::string why);

    QDBusConnection m_bus;
    PortalRequest m_request;
    PortalRestoreToken m_token;
    Clock m_clock;

    Step m_step = Step::none;
    bool m_withToken = true;
    bool m_tokenSent = false;
    QString m_sessionHandle;
    std::optional<std::chrono::steady_clock::time_point> m_lastAsk;
    std::uint32_t m_cursorModes = 0;

    mutable std::mutex m_mutex; // guards what follows
    std::condition_variable m_changed;
    State m_state = State::idle;
    std::string m_why;
    std::uint32_t m_version = 0;
    QString m_runningHandle;
    std::optional<portal::Stream> m_stream;
    // The asks other threads posted, and those the main thread has handled.
    std::uint64_t m_asksPosted = 0;
    std::uint64_t m_asksHandled = 0;
};

} // namespace tessil
