// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/TessilServer.h"

#include "core/crypto/SecureSession.h"
#include "core/wire/Text.h"
#include "core/wire/Wire.h"
#include "server/ConnectionSource.h"
#include "server/HandOff.h"
#include "server/PhoneTexts.h"

#include <QCollator>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace tessil {

namespace {

    // Serves phones over TCP: start opens the listener, and each accepted socket becomes a session
    // under an id of its own. The pairing flow handles the session's handshake records; its
    // messages pass through handleMessage to input, clipboard, apps, screen and media. Callbacks
    // carry the id instead of a pointer and look it up when they run, so one that outlives its
    // connection finds null. However a session ends while the server lives, sessionClosed undoes
    // what was set up for it. State shown to the user is stored first and then signalled, mostly
    // only when it changed.
    constexpr std::size_t clipboardCharacters = 50000;
    constexpr std::chrono::milliseconds pasteDelay { 80 };
    // After a failed accept (such as running out of file descriptors) the listener pauses; it tries again after
    // this long instead of serving no one until the next launch.
    constexpr std::chrono::seconds acceptRetry { 1 };

    std::string text(std::string_view view)
    {
        return std::string(view);
    }

} // namespace

// The later members are built from m_parts and m_settings, so these two must be declared ahead of
// them: members are initialised in declaration order, whatever the order here. No port is opened
// until start.
TessilServer::TessilServer(ServerParts parts, ServerSettings settings, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_settings(std::move(settings))
    , m_pairedPhones(m_parts.defaults, m_parts.keyStore)
    , m_keys(m_settings.keyStoreLimit)
    , m_gate(
          m_settings.admission, [this](SessionId id) { return session(id); }, m_settings.freeDescriptors)
    , m_peek(
          m_parts.screen, [this](SessionId id) { return session(id); }, [this] { emit peekingDeviceChanged(); })
    , m_nowPlaying(m_parts.nowPlaying, [this](SessionId id) { return session(id); })
    , m_apps(m_parts.apps, [this](const Message& message) { broadcast(message); })
{
    // Needed before the flow is built, which takes the id as part of its identity.
    m_hostID = loadOrCreateHostID();
    m_flow = std::make_unique<PairingFlow>(PairingFlow::Hooks {
                                               .session = [this](SessionId id) { return session(id); },
                                               .welcome = [this](Session& session) { sendWelcome(session); },
                                               .admit = [this](Session& session) { admit(session); },
                                               .phonesChanged = [this] { refreshPhones(); },
                                               .problem = [this](const std::string& line) { emit problem(line); },
                                           },
        PairingFlow::Identity { .hostID = m_hostID, .hostName = m_settings.hostName }, m_pairedPhones, m_parts.keyStore,
        m_keys, m_parts.panel, m_settings.handshakeLimits, m_settings.admission.promptCooldown, m_settings.clock);
    // Read once here so that the first tick reports a change and not merely the initial state.
    m_trusted = m_parts.trust.trusted();
    m_statusTimer.setInterval(m_settings.statusInterval);
    connect(&m_statusTimer, &QTimer::timeout, this, &TessilServer::tick);
}

// A session's destructor does not call its close handler, so sessionClosed never runs for the
// sessions dropped here. What it would have undone outside the server, the datagram registrations
// and an open question to the user, is undone by hand first.
TessilServer::~TessilServer()
{
    m_statusTimer.stop();
    bool asking = false;
    for (auto* session : openSessions()) {
        asking = asking || session->peer().stage == Session::Stage::askingUser;
        if (session->peer().udpSID != 0)
            m_parts.datagrams.unregisterPeer(session->peer().udpSID);
    }
    if (asking)
        m_parts.panel.hide();
    // The listener is null if start was never called or listening failed; nothing was advertised
    // then.
    if (m_listener)
        m_parts.advertiser.withdraw();
    // Completions that sessions run as they go look sessions up: they find none.
    auto sessions = std::exchange(m_sessions, {});
    // Cleared in the body, while the other members still exist. The QPointer held by a completion
    // from forget is still set at this point, so that completion does call session() and needs a
    // map to search.
    sessions.clear();
}

std::string TessilServer::loadOrCreateHostID()
{
    // A stored value that is not a string counts as absent and is overwritten below.
    if (auto stored = m_parts.defaults.value(hostIDKey); stored && stored->is_string())
        return stored->get<std::string>();
    // createUuid draws from the system's cryptographic generator.
    auto id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    m_parts.defaults.setValue(hostIDKey, id);
    return id;
}

void TessilServer::refreshPhones()
{
    auto sorted = m_pairedPhones.sorted();
    // The flag is compared as well: should it disagree with an unchanged list, it is corrected and
    // the signal still goes out.
    if (sorted == m_phones && m_hasPairedPhones == !sorted.empty())
        return;
    m_hasPairedPhones = !sorted.empty();
    m_phones = std::move(sorted);
    emit phonesChanged();
}

std::uint16_t TessilServer::port() const
{
    // Both are tested because the listener exists before it listens: a slot that asks during the
    // problem signal in listen gets 0.
    return m_listening && m_listener ? m_listener->serverPort() : 0;
}

void TessilServer::start()
{
    // A second call does nothing, even when the first one could not listen.
    if (m_started)
        return;
    m_started = true;
    refreshPhones();

    QPointer<TessilServer> self(this);
    // Must come before listen, so that the check of the stored keys is queued before a phone can
    // connect and have its key looked up.
    reconcileKeys();
    m_nowPlaying.start();
    // The port may be reported on another thread, so the pointer is only passed along there; it is
    // tested and used on the main thread, where the server lives.
    m_parts.datagrams.start([self](std::uint16_t port) {
        postToMain([self, port] {
            if (!self)
                return;
            self->m_udpPort = port;
            emit self->udpPortChanged();
        });
    });
    listen();
    m_apps.start();
    m_statusTimer.start();
}

void TessilServer::listen()
{
    m_listener = new QTcpServer(this);
    // Phones reach this computer on the local network, never through a proxy.
    m_listener->setProxy(QNetworkProxy::NoProxy);
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        // Takes every connection that is waiting, until the call returns null.
        while (QTcpSocket* socket = m_listener->nextPendingConnection())
            accept(socket);
    });
    connect(m_listener, &QTcpServer::acceptError, this, [this] {
        m_lastError = m_listener->errorString().toStdString();
        emit lastErrorChanged();
        // The listener is the timer's context object, so a retry still pending when the listener
        // is destroyed is dropped. The error stays set until the next connection is accepted.
        QTimer::singleShot(acceptRetry, m_listener, &QTcpServer::resumeAccepting);
    });
    bool listening = m_listener->listen(m_settings.address, m_settings.port);
    // Only a port already in use leads to the second attempt, where port 0 lets the system choose;
    // any other error, such as a missing permission, is reported as it is.
    if (!listening && m_settings.portFallback && m_listener->serverError() == QAbstractSocket::AddressInUseError) {
        listening = m_listener->listen(m_settings.address, 0);
        if (listening)
            emit problem("TCP port " + std::to_string(m_settings.port) + " is taken: listening on port "
                + std::to_string(m_listener->serverPort()) + ", which the system chose");
    }
    if (!listening) {
        // The text is read before the listener is deleted. Leaving m_listener null tells port and
        // the destructor that there is none.
        m_lastError = m_listener->errorString().toStdString();
        delete std::exchange(m_listener, nullptr);
        emit lastErrorChanged();
        return;
    }
    m_listening = true;
    emit listeningChanged();
    if (std::exchange(m_lastError, std::nullopt))
        emit lastErrorChanged();

    // Comes after listening has succeeded, since the advertised port is the one really bound,
    // which may be the fallback.
    advertise();
}

void TessilServer::setHostName(const std::string& name)
{
    if (name == m_settings.hostName)
        return;
    m_settings.hostName = name;
    m_flow->setHostName(name);
    // Before listening the name is only stored, and listen advertises it later. Phones already
    // welcomed keep the name they were sent.
    if (!m_listening)
        return;
    m_parts.advertiser.withdraw();
    advertise();
}

// Needs a live listener for its port: listen calls it after success, setHostName only while
// m_listening is set.
void TessilServer::advertise()
{
    QPointer<TessilServer> self(this);
    m_parts.advertiser.advertise(m_settings.hostName, text(tessilServiceType), m_listener->serverPort(),
        [self](const ServiceAdvertiser::Status& status) {
            if (!self)
                return;
            self->m_advertisement = status;
            emit self->advertisementChanged();
        });
}

void TessilServer::accept(QTcpSocket* socket)
{
    // An accepted connection shows that an earlier accept error is over.
    if (m_lastError) {
        m_lastError.reset();
        emit lastErrorChanged();
    }
    // Turns off the delay that gathers small writes, so short messages leave at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_settings.prepareConnection)
        m_settings.prepareConnection(socket->socketDescriptor());
    // Every connection gets its own key pair, which moves into its session. Without one no
    // handshake is possible, so the socket is dropped before it gets an id.
    auto ephemeral = X25519KeyPair::generate();
    if (!ephemeral) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const SessionId id = m_nextSession++;
    // The session is in the map before start, so its handlers can find it by id.
    auto* session
        = m_sessions.emplace(id, std::make_unique<Session>(socket, std::move(*ephemeral))).first->second.get();
    session->start({
        .handshake =
            [this, id](const Handshake& record) {
                if (Session* current = this->session(id))
                    m_flow->handshake(id, *current, record);
            },
        .message = [this, id](const Message& message) { handleMessage(id, message); },
        .closed = [this, id] { sessionClosed(id); },
        .received = [this, id] { m_gate.received(id); },
    });
    // Still ahead of the first received or closed call: start only connects signals and queues its
    // first read, which waits for the event loop.
    m_gate.accepted(id, session->peerAddress());
}

// Also returns a session that has closed but not yet left the map; callers that must not see those
// use openSessions.
Session* TessilServer::session(SessionId id) const
{
    auto found = m_sessions.find(id);
    return found == m_sessions.end() ? nullptr : found->second.get();
}

// A snapshot, so the map may change while a caller loops. A session closed meanwhile stays valid
// for that loop, as sessionClosed leaves its deletion to the event loop.
std::vector<Session*> TessilServer::openSessions() const
{
    std::vector<Session*> open;
    for (const auto& [id, session] : m_sessions) {
        if (!session->closed())
            open.push_back(session.get());
    }
    return open;
}

void TessilServer::sessionClosed(SessionId id)
{
    Session* closed = session(id);
    if (!closed)
        return;
    // Noted before the clean-up, for the decision on held buttons at the end.
    const bool wasAdmitted = closed->peer().admitted();
    m_gate.closed(id);
    if (closed->peer().udpSID != 0)
        m_parts.datagrams.unregisterPeer(closed->peer().udpSID);
    m_flow->closed(id, *closed);
    m_peek.stop(id);
    m_nowPlaying.watch(id, false);
    // The session may be closing from inside its own read: it goes once that has unwound.
    if (auto found = m_sessions.find(id); found != m_sessions.end()) {
        // Ownership is released before the erase, which would otherwise destroy the session on the
        // spot.
        found->second.release()->deleteLater();
        m_sessions.erase(found);
    }
    // Must precede the test below, which reads the list rebuilt here. With two admitted phones,
    // one closing leaves one name and the buttons stay as they are.
    refreshConnectedDevices();
    // A button the last phone left held down would stay down with no phone to release it.
    if (wasAdmitted && m_connectedDevices.empty())
        m_parts.input.releaseAll();
}

void TessilServer::sendWelcome(Session& session)
{
    // The keys exist only after install; without them neither the datagram registration nor a
    // sealed welcome is possible.
    if (!session.keys())
        return;
    const auto sessions = openSessions();
    std::uint32_t sid = 0;
    // Never 0, and never one that another connection uses: registering it would take that one's datagrams.
    while (sid == 0
        || std::any_of(sessions.begin(), sessions.end(), [&](Session* other) { return other->peer().udpSID == sid; }))
        sid = QRandomGenerator::system()->generate();
    // Recorded and registered before the welcome goes out, so the peer is known by the time the
    // phone can use the id. A value other than 0 also tells sessionClosed to unregister it.
    session.peer().udpSID = sid;
    m_parts.datagrams.registerPeer(sid, *session.keys());
    session.send(msg::Welcome { .macName = m_settings.hostName, .udpPort = m_udpPort, .udpSID = sid });
}

void TessilServer::admit(Session& session)
{
    m_gate.admitted(session);
    m_parts.trust.phoneAdmitted();
    m_parts.input.installKeyMap(m_parts.keyMaps.current());
    // This is the value of the last tick; a change since then reaches the phone with the broadcast
    // of the next one.
    session.send(msg::Status { .accessibility = m_trusted });
    // Both the function and its answer may be absent; then no host information is sent.
    if (auto info = m_parts.hostInfo ? m_parts.hostInfo() : std::nullopt)
        session.send(*info);
    // True when no other session in the map is admitted: for a second phone joining a first it is
    // false.
    const bool alone = std::ranges::none_of(m_sessions,
        [&](const auto& entry) { return entry.second.get() != &session && entry.second->peer().admitted(); });
    session.send(m_apps.admitted(alone));
    refreshConnectedDevices();
}

void TessilServer::handleMessage(SessionId id, const Message& message)
{
    Session* session = this->session(id);
    if (!session)
        return;
    // An admitted phone skips the flow. For any other the flow decides, and when it agrees the
    // same message is also dispatched below, so a first message that proves the key is not lost.
    if (!session->peer().admitted() && !m_flow->firstMessage(*session))
        return;
    std::visit(
        [&](const auto& record) {
            using Case = std::decay_t<decltype(record)>;
            if constexpr (isInputCase<Case>) {
                m_parts.input.handle(message);
            } else if constexpr (std::is_same_v<Case, msg::Activate>) {
                m_parts.apps.activate(record.appID);
            } else if constexpr (std::is_same_v<Case, msg::IconRequest>) {
                // An app without an icon gets no answer.
                if (auto png = m_parts.apps.icon(record.appID))
                    session->send(msg::Icon { .appID = record.appID, .png = std::move(*png) });
            } else if constexpr (std::is_same_v<Case, msg::ClipboardSet>) {
                // Text is cut to the same limit in both directions: of 60000 characters, the first
                // 50000 are kept. The clipboard is set before the shortcut is pressed, so that the
                // paste finds the new text.
                m_parts.clipboard.setText(firstCharacters(record.text, clipboardCharacters));
                if (record.paste)
                    m_parts.input.pressShortcut(KeyStroke::character("v"), { Modifier::command }, pasteDelay);
            } else if constexpr (std::is_same_v<Case, msg::ClipboardRequest>) {
                session->send(
                    msg::Clipboard { .value = firstCharacters(m_parts.clipboard.text(), clipboardCharacters) });
            } else if constexpr (std::is_same_v<Case, msg::NowPlayingWatch>) {
                // Kept under the session's id, which lets sessionClosed end the watch when the
                // phone leaves without doing so.
                m_nowPlaying.watch(id, record.value);
            } else if constexpr (std::is_same_v<Case, msg::Seek>) {
                m_parts.nowPlaying.seek(record.value);
            } else if constexpr (std::is_same_v<Case, msg::Peek>) {
                if (record.on)
                    m_peek.start(id, record.maxWidth);
                else
                    m_peek.stop(id);
            } else if constexpr (std::is_same_v<Case, msg::PeekKeyframe>) {
                m_parts.screen.requestKeyframe();
            }
            // ready only admits; pairingPending and the cases this computer sends are ignored.
        },
        message);
}

// Encodes once and lets each session seal the result with its own keys. A message that does not
// encode goes to no one.
void TessilServer::broadcast(const Message& message)
{
    auto json = Wire::encode(message);
    if (!json)
        return;
    for (Session* session : openSessions()) {
        if (session->peer().admitted())
            session->sendEncoded(*json);
    }
}

void TessilServer::refreshConnectedDevices()
{
    std::vector<std::string> names;
    for (Session* session : openSessions()) {
        if (session->peer().admitted())
            names.push_back(session->peer().deviceName);
    }
    // Names are compared, not sessions: two phones of one name give two entries, and a phone
    // replaced by another of the same name brings no signal.
    if (names == m_connectedDevices)
        return;
    m_connectedDevices = std::move(names);
    emit connectedDevicesChanged();
}

void TessilServer::tick()
{
    const bool trusted = m_parts.trust.trusted();
    if (trusted == m_trusted)
        return;
    // Stored before the signal and the broadcast, so a slot or an admission that follows sees the
    // new value.
    m_trusted = trusted;
    emit trustedChanged();
    broadcast(msg::Status { .accessibility = trusted });
}

Result<void, std::string> TessilServer::forget(const std::string& id)
{
    Result<void, std::string> done;
    // A failure here is reported and returned, but the key is still removed and the phone's
    // sessions are still closed.
    if (auto unlisted = m_pairedPhones.unlist(id); !unlisted) {
        emit problem("“" + id + "” could not be forgotten: " + unlisted.error());
        done = fail(unlisted.error());
    }
    // The task holds the store and a copy of the id, not the server, since it runs later on the
    // key queue.
    m_keys.post([store = &m_parts.keyStore, id] { PairedPhones::removeKey(*store, id); });
    refreshPhones();
    // Ids are gathered first because the loop below can change the map: a session still in line
    // mode has no sealer, so send runs its completion at once, which closes the session and erases
    // its entry.
    std::vector<SessionId> removed;
    for (const auto& [sessionID, session] : m_sessions) {
        if (!session->closed() && session->peer().deviceID == id)
            removed.push_back(sessionID);
    }
    QPointer<TessilServer> self(this);
    for (SessionId sessionID : removed) {
        if (Session* session = this->session(sessionID)) {
            // Closed once the refusal has been handed to the system, or at once when none can be sealed.
            session->send(msg::Denied { .reason = text(phoneText::phoneRemoved) }, [self, sessionID] {
                if (Session* gone = self ? self->session(sessionID) : nullptr)
                    gone->close();
            });
        }
    }
    // A session whose refusal is still waiting to leave is open and keeps its name in the list;
    // sessionClosed rebuilds the list once it has gone.
    refreshConnectedDevices();
    return done;
}

Result<void, std::string> TessilServer::forgetAll()
{
    Result<void, std::string> done;
    for (const auto& [id, name] : m_pairedPhones.load()) {
        // Goes on after a failure and keeps the first error: if the second and third of three
        // phones fail, the second's is returned.
        if (auto forgotten = forget(id); !forgotten && done)
            done = forgotten;
    }
    // Keys of no listed phone go too, but not that of a phone whose approval is being stored.
    std::vector<std::string> storing;
    for (Session* session : openSessions()) {
        if (session->peer().stage == Session::Stage::storingKey)
            storing.push_back(session->peer().deviceID);
    }
    m_keys.post([store = &m_parts.keyStore, storing] { store->keepOnly(PairedPhones::keyService, storing); });
    return done;
}

void TessilServer::reconcileKeys()
{
    // Every listed id keeps its key, an entry whose name cannot be read included.
    const std::vector<std::string> listed = m_pairedPhones.ids();
    for (const std::string& id : m_pairedPhones.unreadable())
        emit problem("the paired phone “" + id + "” has a name that is no text and is passed over; its key is kept");
    // Without this setting the keys are not compared at all, so missing ones are not reported
    // either.
    if (!m_settings.pruneUnlistedKeys)
        return;
    // Queued ahead of every key look-up of the phones that connect from now on.
    m_keys.run<std::optional<std::vector<std::string>>>(
        [store = &m_parts.keyStore, listed] { return PairedPhones::reconcile(*store, listed); },
        [self = QPointer<TessilServer>(this)](Result<std::optional<std::vector<std::string>>, std::string> missing) {
            if (!self)
                return;
            // Two kinds of failure: the outer result carries an error of its own, while an empty
            // optional inside a success means that the store could not be read.
            if (!missing || !*missing) {
                emit self->problem("the phones' keys could not be checked ("
                    + (missing ? self->m_parts.keyStore.description() + " cannot be read" : missing.error())
                    + "); none was removed");
                return;
            }
            // Loaded anew, since phones may have been forgotten while the check ran; an id with no
            // entry here is passed over silently.
            const auto phones = self->m_pairedPhones.load();
            for (const std::string& id : **missing) {
                if (auto phone = phones.find(id); phone != phones.end())
                    emit self->problem("“" + phone->second + "” has lost its key and pairs again when it connects");
            }
        });
}

} // namespace tessil
