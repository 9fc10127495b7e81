// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "input/EventService.h"
#include "platform/pipewire/PipeWireTarget.h"
#include "platform/portal/PortalRequest.h"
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
// can remember the consent (RemoteDesktop version 2 and later), the token it gives is kept in the given store and
// handed back at the next start, so that the user is asked once, not at every start. A token the portal does not
// take costs one more dialog, never more: it is forgotten, and a token refused before the dialog (one the portal
// finds malformed) is followed at once by an ask without one.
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
        // The portal lent the session the desktop's clipboard (setClipboardWanted).
        bool clipboard = false;
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // defaults may be null: no consent is remembered then, and the desktop asks at every start. The portal's
    // versions are read at once.
    explicit PortalSession(QDBusConnection bus, Defaults* defaults = nullptr, Clock clock = {});
    ~PortalSession() override;

    // Forgets the consent kept in the store, for a user who wants the desktop's dialog at every start.
    static void forgetConsent(Defaults& defaults);

    // Asks for the desktop's clipboard along with the session, where the portal lends it (RemoteDesktop version 2
    // with the Clipboard interface); the snapshot says whether it did. Before request().
    void setClipboardWanted(bool wanted);

    // Opens the session unless it is open or being opened, or was refused or closed less than a minute ago.
    void request();

    Snapshot snapshot() const;
    // Why input does not reach the desktop, for the user; empty while the session runs with both devices.
    std::string whyNot() const;
    // The RemoteDesktop and ScreenCast versions of the portal, 0 while unknown.
    std::uint32_t remoteDesktopVersion() const;
    std::uint32_t screenCastVersion() const;
    // Whether the portal can lend the session the desktop's clipboard (RemoteDesktop version 2 and its Clipboard).
    bool lendsClipboard() const;
    // The connection the session belongs to: the portal serves its session's calls on it alone.
    QDBusConnection bus() const;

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
    void onClosed(const QDBusMessage& message);
    void onProbeAnswered();
    void onProbeFailed();

private:
    enum class Step {
        none,
        create,
        selectDevices,
        selectSources,
        clipboard,
        start,
        warmUp
    };

    void readVersions();
    void ask(bool withToken);
    void answered(const PortalAnswer& answer);
    void next(const QVariantMap& results);
    void requestClipboard();
    void finishStart(const QVariantMap& results);
    void warmUp();
    void nextWarmUp();
    void closeSession();
    void giveUp(State state, std::string why);
    void setState(State state, std::string why);
    // Tries whether a hung portal answers again.
    void probe(const QString& handle);
    void keepRelease(const char* method, const QVariantList& arguments);

    QDBusConnection m_bus;
    PortalRequest m_request;
    PortalRestoreToken m_token;
    Clock m_clock;
    bool m_clipboardWanted = false;

    Step m_step = Step::none;
    // Whether this ask hands the kept token over, and whether it did.
    bool m_withToken = true;
    bool m_tokenSent = false;
    QString m_sessionHandle;
    std::optional<std::chrono::steady_clock::time_point> m_lastAsk;
    std::uint32_t m_cursorModes = 0;
    std::uint32_t m_devices = 0;
    std::optional<std::uint32_t> m_node;
    Rect m_area;
    bool m_clipboard = false;
    std::vector<std::pair<QString, QVariantList>> m_warmUps;

    mutable std::mutex m_mutex; // guards what follows
    State m_state = State::idle;
    std::string m_why;
    QString m_runningHandle; // the handle, once the session runs
    std::optional<std::uint32_t> m_runningNode;
    Rect m_runningArea;
    bool m_runningClipboard = false;
    std::uint32_t m_remoteDesktopVersion = 0;
    std::uint32_t m_screenCastVersion = 0;
    std::uint32_t m_clipboardVersion = 0;
    bool m_hung = false;
    // A call that tries whether the hung portal answers again is under way.
    bool m_probing = false;
    std::chrono::steady_clock::time_point m_lastProbe;
    // Releases of keys and buttons the hung portal was not told of, sent once it answers again so that nothing
    // it pressed stays held.
    std::vector<std::pair<QString, QVariantList>> m_releases;
};

} // namespace tessil
