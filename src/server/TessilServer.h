// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/Handshake.h"
#include "core/crypto/SymmetricKey.h"
#include "core/wire/Message.h"
#include "server/AdmissionGate.h"
#include "server/AdmissionLimits.h"
#include "server/AppListUpdates.h"
#include "server/AsyncKeyStore.h"
#include "server/Clipboard.h"
#include "server/DatagramReceiver.h"
#include "server/Defaults.h"
#include "server/HandshakeThrottle.h"
#include "server/HostState.h"
#include "server/InputQueue.h"
#include "server/KeyMap.h"
#include "server/KeyStore.h"
#include "server/NowPlayingProbe.h"
#include "server/NowPlayingWatchers.h"
#include "server/PairedPhones.h"
#include "server/PairingFlow.h"
#include "server/PairingPanel.h"
#include "server/PeekOwnership.h"
#include "server/RunningApps.h"
#include "server/ScreenStreamer.h"
#include "server/ServiceAdvertiser.h"
#include "server/Session.h"
#include "server/TrustProvider.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace tessil {

// This computer's hardware address and IPv4 addresses, read afresh at each call on the main thread; nothing
// when no suitable interface has a hardware address.
using HostIdentity = std::function<std::optional<msg::HostInfo>()>;

// What the server works with. Every part outlives the server. The key store is called off the main thread, one
// call at a time.
struct ServerParts {
    Defaults& defaults;
    KeyStore& keyStore;
    PairingPanel& panel;
    ServiceAdvertiser& advertiser;
    DatagramReceiver& datagrams;
    InputQueue& input;
    KeyMapSource& keyMaps;
    NowPlayingProbe& nowPlaying;
    ScreenStreamer& screen;
    RunningApps& apps;
    Clipboard& clipboard;
    TrustProvider& trust;
    HostIdentity hostInfo;
};

struct ServerSettings {
    // Shown to the phones and advertised.
    std::string hostName;
    QHostAddress address = QHostAddress::Any;
    // 0: the system chooses.
    std::uint16_t port = 0;
    // Whether the system chooses when port is taken (a default port, not one the user asked for); one problem
    // line says so.
    bool portFallback = false;
    // Whether the keys of phones the list does not hold are removed at start (the list is the one written last).
    bool pruneUnlistedKeys = true;
    // How often the input trust is looked at again.
    std::chrono::milliseconds statusInterval { 1000 };
    HandshakeThrottle::Limits handshakeLimits {};
    HandshakeThrottle::Clock clock = std::chrono::steady_clock::now;
    // How long a call into the key store may take before the pairing or reconnection it serves is refused.
    std::chrono::milliseconds keyStoreLimit = AsyncKeyStore::defaultLimit;
    AdmissionLimits admission {};
    // Called with the descriptor of each accepted connection, to set the system's options on it (keep-alive).
    std::function<void(qintptr)> prepareConnection {};
    // How many more descriptors the process may open, or nothing when that cannot be told.
    std::function<std::optional<std::size_t>()> freeDescriptors {};
};

// The one server: it listens for phones and advertises itself, keeps one Session per connection and routes what
// each brings to the part that handles it (the pairing flow, the admission gate, the input, the peek, the
// now-playing watchers, the application list), and keeps the paired phones and this computer's identifier. It is
// the model that the user interface shows. Main thread only.
class TessilServer final : public QObject {
    Q_OBJECT

public:
    // The key-store service of the phones' long-term keys.
    static constexpr std::string_view keyService = PairedPhones::keyService;
    static constexpr std::string_view phonesKey = PairedPhones::defaultsKey;
    // This computer's identifier in the state.
    static constexpr std::string_view hostIDKey = hostState::hostID;

    // Reads or makes this computer's identifier; starts nothing.
    TessilServer(ServerParts parts, ServerSettings settings, QObject* parent = nullptr);
    // Drops every connection without a word, withdraws the advertisement and stops what phones had started.
    ~TessilServer() override;

    // Loads the paired phones, starts the datagram receiver, the listener with its advertisement, the watch of
    // the running applications and the status timer. Only the first call does anything.
    void start();

    // Removes the phone's key and entry; a connected session of it is told and closed. The error says why the
    // list could not be saved without the phone (it is cut off all the same).
    Result<void, std::string> forget(const std::string& id);
    // The first error of the forgetting of each phone.
    Result<void, std::string> forgetAll();

    // The name shown to the phones from now on, advertised anew.
    void setHostName(const std::string& name);

    bool listening() const { return m_listening; }
    // The TCP port being listened on; 0 while not listening.
    std::uint16_t port() const;
    const std::optional<std::string>& lastError() const { return m_lastError; }
    const ServiceAdvertiser::Status& advertisement() const { return m_advertisement; }
    bool trusted() const { return m_trusted; }
    // The names of the admitted phones, in order of connection.
    const std::vector<std::string>& connectedDevices() const { return m_connectedDevices; }
    // Sorted by name in the user's locale.
    const std::vector<PairedPhone>& phones() const { return m_phones; }
    bool hasPairedPhones() const { return m_hasPairedPhones; }
    // The name of the phone whose peek at the screen is streaming; absent while none is.
    const std::optional<std::string>& peekingDevice() const { return m_peek.device(); }
    const std::string& hostID() const { return m_hostID; }
    const std::string& hostName() const { return m_settings.hostName; }
    std::uint16_t udpPort() const { return m_udpPort; }
    // The connections not admitted yet, and the bytes they hold in unfinished lines and frames.
    std::size_t unprovenConnections() const { return m_gate.connections(); }
    std::size_t unprovenBytes() const { return m_gate.heldBytes(); }

signals:
    void listeningChanged();
    void lastErrorChanged();
    void advertisementChanged();
    void trustedChanged();
    void connectedDevicesChanged();
    // phones and hasPairedPhones.
    void phonesChanged();
    void peekingDeviceChanged();
    // udpPort, once the datagram receiver has reported it.
    void udpPortChanged();
    // Something went wrong that the user should hear of (a phone that could not be paired, a key store that does
    // not answer), as one line.
    void problem(const std::string& line);

private:
    std::string loadOrCreateHostID();
    // Removes the keys of phones that are not listed and names the listed phones without a key.
    void reconcileKeys();
    void refreshPhones();

    void listen();
    void advertise();
    void accept(QTcpSocket* socket);
    void sessionClosed(SessionId id);
    Session* session(SessionId id) const;
    std::vector<Session*> openSessions() const;

    void sendWelcome(Session& session);
    void admit(Session& session);

    void handleMessage(SessionId id, const Message& message);

    void broadcast(const Message& message);
    void refreshConnectedDevices();
    void tick();

    ServerParts m_parts;
    ServerSettings m_settings;
    std::string m_hostID;
    PairedPhones m_pairedPhones;
    AsyncKeyStore m_keys;
    std::unique_ptr<PairingFlow> m_flow;

    bool m_started = false;
    bool m_listening = false;
    std::optional<std::string> m_lastError;
    ServiceAdvertiser::Status m_advertisement;
    bool m_trusted = false;
    std::vector<std::string> m_connectedDevices;
    std::vector<PairedPhone> m_phones;
    bool m_hasPairedPhones = false;
    std::uint16_t m_udpPort = 0;

    QTcpServer* m_listener = nullptr; // a child of the server
    QTimer m_statusTimer;
    SessionId m_nextSession = 1;
    // Keyed by acceptance order, which is the order of iteration.
    std::map<SessionId, std::unique_ptr<Session>> m_sessions;
    AdmissionGate m_gate;
    PeekOwnership m_peek;
    NowPlayingWatchers m_nowPlaying;
    AppListUpdates m_apps;
};

} // namespace tessil
