// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/TessilServer.h"

#include "core/crypto/SecureSession.h"
#include "core/wire/Text.h"
#include "core/wire/Wire.h"
#include "server/ConnectionSource.h"
#include "server/HandOff.h"

#include <QCollator>
#include <QCoreApplication>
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

    // The phone shows these texts, and may compare them: they stay as they are.
    constexpr std::string_view phoneRemoved = "This phone was removed from the Mac. Pair it again to reconnect.";
    constexpr std::string_view peekNoPermission
        = "Allow Tessil under Screen & System Audio Recording in the Mac’s Privacy & Security settings, then quit "
          "and reopen it on the Mac.";
    constexpr std::string_view peekFailed = "The Mac couldn’t share its screen.";
    constexpr std::string_view peekStopped = "The Mac stopped sharing its screen.";

    constexpr std::size_t clipboardCharacters = 50000;
    constexpr std::int64_t minPeekWidth = 640;
    constexpr std::int64_t maxPeekWidth = 3840;
    constexpr std::chrono::milliseconds pasteDelay { 80 };
    // After a failed accept (such as running out of file descriptors) the listener pauses; it tries again after
    // this long instead of serving no one until the next launch.
    constexpr std::chrono::seconds acceptRetry { 1 };

    // Runs fn on the main thread's event loop, whichever thread calls this.
    template <class F> void postToMain(F&& fn)
    {
        postTo(QCoreApplication::instance(), std::forward<F>(fn));
    }

    std::string text(std::string_view view)
    {
        return std::string(view);
    }

} // namespace

TessilServer::TessilServer(ServerParts parts, ServerSettings settings, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_settings(std::move(settings))
    , m_pairedPhones(m_parts.defaults, m_parts.keyStore)
    , m_keys(m_settings.keyStoreLimit)
{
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
    m_trusted = m_parts.trust.trusted();
    m_statusTimer.setInterval(m_settings.statusInterval);
    connect(&m_statusTimer, &QTimer::timeout, this, &TessilServer::tick);
}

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
    if (m_viewer)
        m_parts.screen.stop();
    if (!m_watchers.empty())
        m_parts.nowPlaying.stop();
    if (m_listener)
        m_parts.advertiser.withdraw();
    // Completions that sessions run as they go look sessions up: they find none.
    auto sessions = std::exchange(m_sessions, {});
    sessions.clear();
}

std::string TessilServer::loadOrCreateHostID()
{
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
    if (sorted == m_phones && m_hasPairedPhones == !sorted.empty())
        return;
    m_hasPairedPhones = !sorted.empty();
    m_phones = std::move(sorted);
    emit phonesChanged();
}

std::uint16_t TessilServer::port() const
{
    return m_listening && m_listener ? m_listener->serverPort() : 0;
}

void TessilServer::start()
{
    if (m_started)
        return;
    m_started = true;
    refreshPhones();

    QPointer<TessilServer> self(this);
    reconcileKeys();
    m_parts.nowPlaying.setHandlers(
        [self](const std::optional<NowPlaying>& playing) {
            if (self)
                self->sendToWatchers(msg::NowPlaying { .value = playing });
        },
        [self](const std::string& key, const Bytes& jpeg) {
            if (self)
                self->sendToWatchers(msg::NowPlayingArt { .key = key, .jpeg = jpeg });
        });
    m_parts.datagrams.start([self](std::uint16_t port) {
        postToMain([self, port] {
            if (!self)
                return;
            self->m_udpPort = port;
            emit self->udpPortChanged();
        });
    });
    listen();
    m_parts.apps.setChangeHandler([self] {
        if (self)
            self->appsChanged();
    });
    m_statusTimer.start();
}

void TessilServer::listen()
{
    m_listener = new QTcpServer(this);
    // Phones reach this computer on the local network, never through a proxy.
    m_listener->setProxy(QNetworkProxy::NoProxy);
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_listener->nextPendingConnection())
            accept(socket);
    });
    connect(m_listener, &QTcpServer::acceptError, this, [this] {
        m_lastError = m_listener->errorString().toStdString();
        emit lastErrorChanged();
        QTimer::singleShot(acceptRetry, m_listener, &QTcpServer::resumeAccepting);
    });
    bool listening = m_listener->listen(m_settings.address, m_settings.port);
    if (!listening && m_settings.portFallback && m_listener->serverError() == QAbstractSocket::AddressInUseError) {
        listening = m_listener->listen(m_settings.address, 0);
        if (listening)
            emit problem("TCP port " + std::to_string(m_settings.port) + " is taken: listening on port "
                + std::to_string(m_listener->serverPort()) + ", which the system chose");
    }
    if (!listening) {
        m_lastError = m_listener->errorString().toStdString();
        delete std::exchange(m_listener, nullptr);
        emit lastErrorChanged();
        return;
    }
    m_listening = true;
    emit listeningChanged();
    if (std::exchange(m_lastError, std::nullopt))
        emit lastErrorChanged();

    advertise();
}

void TessilServer::setHostName(const std::string& name)
{
    if (name == m_settings.hostName)
        return;
    m_settings.hostName = name;
    m_flow->setHostName(name);
    if (!m_listening)
        return;
    m_parts.advertiser.withdraw();
    advertise();
}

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
    if (m_lastError) {
        m_lastError.reset();
        emit lastErrorChanged();
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_settings.prepareConnection)
        m_settings.prepareConnection(socket->socketDescriptor());
    auto ephemeral = X25519KeyPair::generate();
    if (!ephemeral) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const SessionId id = m_nextSession++;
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
        .received = [this, id] { received(id); },
    });
    watchUnproven(id, session->peerAddress());
}

void TessilServer::watchUnproven(SessionId id, const QHostAddress& address)
{
    auto& unproven = m_unproven[id];
    unproven.source = connectionSource(address);
    unproven.deadline = std::make_unique<QTimer>();
    unproven.deadline->setSingleShot(true);
    connect(unproven.deadline.get(), &QTimer::timeout, this, [this, id] { deadlinePassed(id); });
    unproven.deadline->start(m_settings.admission.deadline);
    enforceLimits(id, unproven.source);
}

void TessilServer::proven(const Session& session)
{
    for (auto entry = m_unproven.begin(); entry != m_unproven.end(); ++entry) {
        if (this->session(entry->first) == &session) {
            forgetUnproven(entry);
            return;
        }
    }
}

void TessilServer::forgetUnproven(std::map<SessionId, Unproven>::iterator entry)
{
    m_unprovenHeld -= entry->second.held;
    // The session may be closing from inside its deadline's own signal.
    entry->second.deadline->stop();
    entry->second.deadline.release()->deleteLater();
    m_unproven.erase(entry);
}

void TessilServer::deadlinePassed(SessionId id)
{
    auto found = m_unproven.find(id);
    Session* late = session(id);
    if (found == m_unproven.end() || !late)
        return;
    switch (late->peer().stage) {
    case Session::Stage::checkingKey:
        // The key store has a time limit of its own; the phone's time runs again once it has answered.
        found->second.deadline->start(m_settings.admission.deadline);
        return;
    case Session::Stage::askingUser:
    case Session::Stage::storingKey:
        // The question and the storing of the key have time limits of their own.
        return;
    default:
        late->close();
    }
}

void TessilServer::received(SessionId id)
{
    auto found = m_unproven.find(id);
    Session* reading = session(id);
    if (found == m_unproven.end() || !reading)
        return;
    const std::size_t held = reading->buffered();
    m_unprovenHeld = m_unprovenHeld - found->second.held + held;
    found->second.held = held;
    while (m_unprovenHeld > m_settings.admission.heldBytes) {
        Session* oldest
            = oldestUnproven([this](SessionId other, const Session&) { return m_unproven.at(other).held > 0; });
        if (!oldest)
            break;
        oldest->close();
    }
}

void TessilServer::enforceLimits(SessionId newest, const std::string& source)
{
    const auto& limits = m_settings.admission;
    auto fromSource = [&] {
        return std::ranges::count_if(m_unproven, [&](const auto& entry) { return entry.second.source == source; });
    };
    while (static_cast<std::size_t>(fromSource()) > limits.perSource) {
        Session* oldest
            = oldestUnproven([&](SessionId id, const Session&) { return m_unproven.at(id).source == source; });
        if (!oldest)
            break;
        oldest->close();
    }
    while (m_unproven.size() > limits.total) {
        Session* oldest = oldestUnproven([](SessionId, const Session&) { return true; });
        if (!oldest)
            break;
        oldest->close();
    }
    if (!m_settings.freeDescriptors)
        return;
    if (auto free = m_settings.freeDescriptors(); free && *free < limits.spareDescriptors) {
        // Each close gives its descriptor back at once. The newest connection stays: when the others are not
        // enough, the descriptors are held by what this program needs, and closing it would only shut phones out.
        for (std::size_t missing = limits.spareDescriptors - *free; missing > 0; --missing) {
            Session* oldest = oldestUnproven([newest](SessionId id, const Session&) { return id != newest; });
            if (!oldest)
                break;
            oldest->close();
        }
    }
}

Session* TessilServer::oldestUnproven(const std::function<bool(SessionId, const Session&)>& matches) const
{
    for (const auto& [id, unproven] : m_unproven) {
        Session* candidate = session(id);
        if (!candidate || candidate->closed())
            continue;
        const auto stage = candidate->peer().stage;
        if (stage == Session::Stage::askingUser || stage == Session::Stage::storingKey)
            continue;
        if (matches(id, *candidate))
            return candidate;
    }
    return nullptr;
}

Session* TessilServer::session(SessionId id) const
{
    auto found = m_sessions.find(id);
    return found == m_sessions.end() ? nullptr : found->second.get();
}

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
    const bool wasAdmitted = closed->peer().admitted();
    if (auto unproven = m_unproven.find(id); unproven != m_unproven.end())
        forgetUnproven(unproven);
    if (closed->peer().udpSID != 0)
        m_parts.datagrams.unregisterPeer(closed->peer().udpSID);
    m_flow->closed(id, *closed);
    stopPeek(id);
    watch(id, false);
    // The session may be closing from inside its own read: it goes once that has unwound.
    if (auto found = m_sessions.find(id); found != m_sessions.end()) {
        found->second.release()->deleteLater();
        m_sessions.erase(found);
    }
    refreshConnectedDevices();
    // A button the last phone left held down would stay down with no phone to release it.
    if (wasAdmitted && m_connectedDevices.empty())
        m_parts.input.releaseAll();
}

void TessilServer::sendWelcome(Session& session)
{
    if (!session.keys())
        return;
    const auto sessions = openSessions();
    std::uint32_t sid = 0;
    // Never 0, and never one that another connection uses: registering it would take that one's datagrams.
    while (sid == 0
        || std::any_of(sessions.begin(), sessions.end(), [&](Session* other) { return other->peer().udpSID == sid; }))
        sid = QRandomGenerator::system()->generate();
    session.peer().udpSID = sid;
    m_parts.datagrams.registerPeer(sid, *session.keys());
    session.send(msg::Welcome { .macName = m_settings.hostName, .udpPort = m_udpPort, .udpSID = sid });
}

void TessilServer::admit(Session& session)
{
    proven(session);
    m_parts.trust.phoneAdmitted();
    m_parts.input.installKeyMap(m_parts.keyMaps.current());
    session.send(msg::Status { .accessibility = m_trusted });
    if (auto info = m_parts.hostInfo ? m_parts.hostInfo() : std::nullopt)
        session.send(*info);
    auto apps = m_parts.apps.list();
    session.send(msg::Apps { .value = apps });
    if (apps != m_appsSent) {
        const bool alone = std::ranges::none_of(m_sessions,
            [&](const auto& entry) { return entry.second.get() != &session && entry.second->peer().admitted(); });
        m_appsSent = alone ? std::optional(std::move(apps)) : std::nullopt;
    }
    refreshConnectedDevices();
}

void TessilServer::appsChanged()
{
    // A window manager can report one change as several; the phones hear of each list once.
    auto apps = m_parts.apps.list();
    if (apps == m_appsSent)
        return;
    broadcast(msg::Apps { .value = apps });
    m_appsSent = std::move(apps);
}

void TessilServer::handleMessage(SessionId id, const Message& message)
{
    Session* session = this->session(id);
    if (!session)
        return;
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
                if (auto png = m_parts.apps.icon(record.appID))
                    session->send(msg::Icon { .appID = record.appID, .png = std::move(*png) });
            } else if constexpr (std::is_same_v<Case, msg::ClipboardSet>) {
                m_parts.clipboard.setText(firstCharacters(record.text, clipboardCharacters));
                if (record.paste)
                    m_parts.input.pressShortcut(KeyStroke::character("v"), { Modifier::command }, pasteDelay);
            } else if constexpr (std::is_same_v<Case, msg::ClipboardRequest>) {
                session->send(
                    msg::Clipboard { .value = firstCharacters(m_parts.clipboard.text(), clipboardCharacters) });
            } else if constexpr (std::is_same_v<Case, msg::NowPlayingWatch>) {
                watch(id, record.value);
            } else if constexpr (std::is_same_v<Case, msg::Seek>) {
                m_parts.nowPlaying.seek(record.value);
            } else if constexpr (std::is_same_v<Case, msg::Peek>) {
                if (record.on)
                    startPeek(id, record.maxWidth);
                else
                    stopPeek(id);
            } else if constexpr (std::is_same_v<Case, msg::PeekKeyframe>) {
                m_parts.screen.requestKeyframe();
            }
            // ready only admits; pairingPending and the cases this computer sends are ignored.
        },
        message);
}

void TessilServer::watch(SessionId id, bool on)
{
    if (on)
        m_watchers.insert(id);
    else
        m_watchers.erase(id);
    if (m_watchers.empty())
        m_parts.nowPlaying.stop();
    else
        m_parts.nowPlaying.start();
}

void TessilServer::startPeek(SessionId id, std::int64_t maxWidth)
{
    if (m_viewer && *m_viewer != id) {
        // The phone whose peek is taken over gets no more pictures; it hears why.
        if (Session* previous = session(*m_viewer))
            previous->send(msg::PeekError { .value = text(peekStopped) });
    }
    m_viewer = id;
    const int width = static_cast<int>(std::clamp(maxWidth, minPeekWidth, maxPeekWidth));
    if (m_peekStarting) {
        // A start takes the capture thread a while: of the starts asked for meanwhile only the last is made, once
        // the one under way has answered, so a burst of requests costs no more than two.
        m_nextPeek = PeekRequest { .viewer = id, .width = width };
        return;
    }
    beginPeek(id, width);
}

void TessilServer::beginPeek(SessionId id, int width)
{
    m_peekStarting = true;
    QPointer<TessilServer> self(this);
    m_parts.screen.setHandlers(
        [self, id](Bytes packet, ScreenStreamer::Done done) {
            postToMain([self, id, packet = std::move(packet), done = std::move(done)]() mutable {
                // Packets of a stream that another phone has taken over, or that is stopping, go nowhere.
                if (Session* viewer = self && self->m_viewer == id ? self->session(id) : nullptr)
                    viewer->sendSealed(packet, std::move(done));
                else
                    done();
            });
        },
        [self, id] {
            postToMain([self, id] {
                if (!self || self->m_viewer != id)
                    return;
                self->m_viewer.reset();
                self->m_nextPeek.reset();
                self->setPeekingDevice(std::nullopt);
                if (Session* viewer = self->session(id))
                    viewer->send(msg::PeekError { .value = text(peekStopped) });
            });
        });
    m_parts.screen.start(width, [self, id](StreamStart result) {
        postToMain([self, id, result] {
            if (self)
                self->peekStarted(id, result);
        });
    });
}

void TessilServer::peekStarted(SessionId id, StreamStart result)
{
    m_peekStarting = false;
    if (result == StreamStart::started) {
        // A phone that has taken the peek over meanwhile is announced by its own start.
        if (Session* viewer = m_viewer == id ? session(id) : nullptr)
            setPeekingDevice(viewer->peer().deviceName);
        // The viewer was told meanwhile that the capture ended by itself: the new stream has no one to go to.
        if (!m_viewer)
            m_parts.screen.stop();
    } else {
        // A phone that has taken the peek over meanwhile keeps it.
        if (m_viewer == id) {
            m_viewer.reset();
            m_nextPeek.reset();
            setPeekingDevice(std::nullopt);
        }
        if (Session* asker = session(id))
            asker->send(
                msg::PeekError { .value = text(result == StreamStart::noPermission ? peekNoPermission : peekFailed) });
    }
    // A start asked for by a phone that has stopped or left since is dropped with it.
    if (auto next = std::exchange(m_nextPeek, std::nullopt); next && m_viewer == next->viewer)
        beginPeek(next->viewer, next->width);
}

void TessilServer::stopPeek(SessionId id)
{
    if (m_viewer != id)
        return;
    m_viewer.reset();
    m_nextPeek.reset();
    m_parts.screen.stop();
    setPeekingDevice(std::nullopt);
}

void TessilServer::setPeekingDevice(std::optional<std::string> device)
{
    if (device == m_peekingDevice)
        return;
    m_peekingDevice = std::move(device);
    emit peekingDeviceChanged();
}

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

void TessilServer::sendToWatchers(const Message& message)
{
    auto json = Wire::encode(message);
    if (!json)
        return;
    for (const auto& [id, session] : m_sessions) {
        if (session->peer().admitted() && !session->closed() && m_watchers.contains(id))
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
    m_trusted = trusted;
    emit trustedChanged();
    broadcast(msg::Status { .accessibility = trusted });
}

Result<void, std::string> TessilServer::forget(const std::string& id)
{
    Result<void, std::string> done;
    if (auto unlisted = m_pairedPhones.unlist(id); !unlisted) {
        emit problem("“" + id + "” could not be forgotten: " + unlisted.error());
        done = fail(unlisted.error());
    }
    m_keys.post([store = &m_parts.keyStore, id] { PairedPhones::removeKey(*store, id); });
    refreshPhones();
    std::vector<SessionId> removed;
    for (const auto& [sessionID, session] : m_sessions) {
        if (!session->closed() && session->peer().deviceID == id)
            removed.push_back(sessionID);
    }
    QPointer<TessilServer> self(this);
    for (SessionId sessionID : removed) {
        if (Session* session = this->session(sessionID)) {
            // Closed once the refusal has been handed to the system, or at once when none can be sealed.
            session->send(msg::Denied { .reason = text(phoneRemoved) }, [self, sessionID] {
                if (Session* gone = self ? self->session(sessionID) : nullptr)
                    gone->close();
            });
        }
    }
    refreshConnectedDevices();
    return done;
}

Result<void, std::string> TessilServer::forgetAll()
{
    Result<void, std::string> done;
    for (const auto& [id, name] : m_pairedPhones.load()) {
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
    if (!m_settings.pruneUnlistedKeys)
        return;
    // Queued ahead of every key look-up of the phones that connect from now on.
    m_keys.run<std::optional<std::vector<std::string>>>(
        [store = &m_parts.keyStore, listed] { return PairedPhones::reconcile(*store, listed); },
        [self = QPointer<TessilServer>(this)](Result<std::optional<std::vector<std::string>>, std::string> missing) {
            if (!self)
                return;
            if (!missing || !*missing) {
                emit self->problem("the phones' keys could not be checked ("
                    + (missing ? self->m_parts.keyStore.description() + " cannot be read" : missing.error())
                    + "); none was removed");
                return;
            }
            const auto phones = self->m_pairedPhones.load();
            for (const std::string& id : **missing) {
                if (auto phone = phones.find(id); phone != phones.end())
                    emit self->problem("“" + phone->second + "” has lost its key and pairs again when it connects");
            }
        });
}

} // namespace tessil
