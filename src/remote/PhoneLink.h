// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/FrameOpener.h"
#include "core/crypto/FrameSealer.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/SessionKeys.h"
#include "core/crypto/X25519KeyPair.h"
#include "core/wire/LineBuffer.h"
#include "core/wire/Message.h"
#include "remote/Failure.h"
#include "remote/RemoteIdentity.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessil {

// The phone's end of one connection: the handshake lines, then the sealed frames. To pair, it derives
// without a key and stores the long-term key when welcomed, replacing any earlier one; otherwise it derives with
// the key kept for the computer and refuses to go on when the answer shows no knowledge of that key. It drops
// the key only when told, under keys derived with it, that the computer removed this device. Everything runs on
// the event loop of the thread that made it; each callback may delete nothing but may stop the loop.
class PhoneLink {
public:
    enum class Mode {
        pair,
        reconnect,
    };

    struct Callbacks {
        std::function<void(const std::string& code)> pairingCode; // pair only, once the keys are derived
        std::function<void()> pairingPending;
        std::function<void(const msg::Welcome&)> welcomed;
        std::function<void(const Message&)> message; // every message after welcome
        // Every screen packet after welcome: the plaintext of a frame that begins with the packet marker.
        std::function<void(ByteView)> videoPacket;
        std::function<void(const Failure&)> failed; // once; nothing is delivered afterwards
    };

    PhoneLink(RemoteIdentity& identity, std::string deviceID, std::string deviceName, Mode mode, Callbacks callbacks);
    ~PhoneLink();

    // Connects to an address or a host name.
    void connectTo(const QString& host, std::uint16_t port);

    // Sends one message in a sealed frame; only after welcome.
    void send(const Message& message);
    // Bytes handed to the socket and not yet written out.
    qint64 bytesToWrite() const;
    // Closes the connection without reporting it.
    void close();

    bool welcomed() const { return m_welcome.has_value(); }
    const std::optional<hs::ServerHello>& serverHello() const { return m_serverHello; }
    const std::optional<SessionKeys>& keys() const { return m_keys; }
    QHostAddress peerAddress() const;

private:
    void connected();
    void read();
    void socketError(QAbstractSocket::SocketError error);
    void ended();
    void takeLine(ByteView line);
    void takeServerHello(const hs::ServerHello& hello);
    void takeFrames(ByteView bytes);
    void takeMessage(Message message);
    void sendLine(const Handshake& record);
    void failWith(ExitCode code, std::string text);
    std::string hostName() const;

    RemoteIdentity& m_identity;
    std::string m_deviceID;
    std::string m_deviceName;
    Mode m_mode;
    Callbacks m_callbacks;
    std::unique_ptr<QTcpSocket> m_socket;
    std::optional<X25519KeyPair> m_key;
    LineBuffer m_lines { 4096 };
    std::optional<hs::ServerHello> m_serverHello;
    std::optional<SessionKeys> m_keys;
    std::optional<FrameSealer> m_sealer;
    std::optional<FrameOpener> m_opener;
    std::optional<msg::Welcome> m_welcome;
    bool m_connected = false;
    bool m_done = false;
};

} // namespace tessil
