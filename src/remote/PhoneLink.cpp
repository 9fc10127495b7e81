// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/PhoneLink.h"

#include "core/crypto/SecureSession.h"
#include "core/video/VideoPacket.h"
#include "core/wire/Wire.h"

#include <QNetworkProxy>

namespace tessil {

namespace {
    // Frames from the computer can carry pictures: icons, cover art, screen key frames.
    constexpr std::uint32_t maxFrameFromComputer = 16 * 1024 * 1024;
    // The computer closes the connection at a longer frame than this.
    constexpr std::size_t maxFrameToComputer = 524288;

    // What the computer says, sealed, to a phone it has removed; nothing else unpairs this device.
    constexpr std::string_view phoneRemoved = "This phone was removed from the Mac. Pair it again to reconnect.";

    std::string quoted(const std::string& name)
    {
        return "“" + name + "”";
    }

    // Anyone at the address can say this much: the answer proves no knowledge of the key, so the key stays.
    std::string answersAsStranger(const std::string& name)
    {
        return quoted(name) + " answers as if it did not know this device; run tessil-remote pair to pair again";
    }
} // namespace

PhoneLink::PhoneLink(
    RemoteIdentity& identity, std::string deviceID, std::string deviceName, Mode mode, Callbacks callbacks)
    : m_identity(identity)
    , m_deviceID(std::move(deviceID))
    , m_deviceName(std::move(deviceName))
    , m_mode(mode)
    , m_callbacks(std::move(callbacks))
{ }

PhoneLink::~PhoneLink()
{
    if (m_socket)
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
}

void PhoneLink::connectTo(const QString& host, std::uint16_t port)
{
    auto key = X25519KeyPair::generate();
    if (!key) {
        failWith(ExitCode::failure, "cannot make a key for the connection");
        return;
    }
    m_key.emplace(std::move(*key));
    m_socket = std::make_unique<QTcpSocket>();
    // A phone speaks to the computer on its own network directly, whatever proxy this desktop uses for the web.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(m_socket.get(), &QTcpSocket::connected, [this] { connected(); });
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] { read(); });
    QObject::connect(
        m_socket.get(), &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError error) { socketError(error); });
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected, [this] { ended(); });
    m_socket->connectToHost(host, port);
}

QHostAddress PhoneLink::peerAddress() const
{
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

void PhoneLink::connected()
{
    m_connected = true;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const auto& pub = m_key->publicKey();
    auto digest = SecureSession::commitment(pub);
    sendLine(hs::Hello { .version = tessilProtocolVersion,
        .deviceID = m_deviceID,
        .deviceName = m_deviceName,
        .commit = Bytes(digest.begin(), digest.end()) });
}

void PhoneLink::sendLine(const Handshake& record)
{
    auto line = record.line();
    if (!line) {
        failWith(ExitCode::failure, "cannot encode a handshake line");
        return;
    }
    m_socket->write(reinterpret_cast<const char*>(line->data()), static_cast<qint64>(line->size()));
}

void PhoneLink::read()
{
    if (m_done)
        return;
    const QByteArray data = m_socket->readAll();
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size()));
    if (m_opener) {
        takeFrames(bytes);
        return;
    }
    auto lines = m_lines.append(bytes);
    if (!lines) {
        failWith(ExitCode::failure, "the computer sent a handshake line that is too long");
        return;
    }
    for (const auto& line : *lines) {
        takeLine(line);
        if (m_done)
            return;
        // The frames start right behind the reveal; the computer sends none before that, so no line can
        // follow the one that switched.
        if (m_opener) {
            takeFrames(m_lines.drain());
            return;
        }
    }
}

void PhoneLink::takeLine(ByteView line)
{
    auto record = Handshake::fromLine(line);
    if (!record) {
        failWith(ExitCode::failure, "the computer sent a handshake line that does not decode");
        return;
    }
    if (auto* reject = record->as<hs::Reject>()) {
        failWith(ExitCode::refused, "rejected: " + reject->reason);
        return;
    }
    auto* hello = record->as<hs::ServerHello>();
    if (!hello || m_serverHello) {
        failWith(ExitCode::failure, "the computer sent an unexpected handshake line");
        return;
    }
    takeServerHello(*hello);
}

void PhoneLink::takeServerHello(const hs::ServerHello& hello)
{
    m_serverHello = hello;
    std::optional<SymmetricKey> longTerm;
    if (m_mode == Mode::reconnect) {
        longTerm = m_identity.key(hello.macID);
        if (!longTerm) {
            failWith(
                ExitCode::notPaired, "not paired with " + quoted(hello.macName) + " (run tessil-remote pair first)");
            return;
        }
        if (!hello.known) {
            // The computer may have forgotten this device, or whatever answers at the address only claims to be
            // it; going on would only ask for a new pairing.
            failWith(ExitCode::notPaired, answersAsStranger(hello.macName));
            return;
        }
    }
    const auto& pub = m_key->publicKey();
    auto keys = SecureSession::deriveKeys(*m_key, hello.pub, pub, hello.pub, m_deviceID, hello.macID, longTerm);
    if (!keys) {
        failWith(ExitCode::failure, "the computer's public key is not usable");
        return;
    }
    m_keys = std::move(*keys);
    m_sealer.emplace(m_keys->phoneToHost);
    m_opener.emplace(m_keys->hostToPhone, maxFrameFromComputer);
    sendLine(hs::Reveal { .pub = Bytes(pub.begin(), pub.end()), .hasKey = longTerm.has_value() });
    if (m_mode == Mode::pair && m_callbacks.pairingCode && !m_done)
        m_callbacks.pairingCode(m_keys->code);
}

void PhoneLink::takeFrames(ByteView bytes)
{
    if (m_done || bytes.empty())
        return;
    auto plaintexts = m_opener->append(bytes);
    if (!plaintexts) {
        if (m_mode == Mode::reconnect && !m_welcome) {
            // Not sealed under our long-term key: the computer keeps another key for this device, or it is not
            // the computer at all.
            failWith(ExitCode::notPaired, answersAsStranger(hostName()));
        } else {
            failWith(ExitCode::failure, "a frame from the computer did not open");
        }
        return;
    }
    for (auto& plaintext : *plaintexts) {
        // A message's JSON begins with '{'; a screen packet with its marker byte.
        if (!plaintext.empty() && plaintext.front() == VideoPacket::marker) {
            if (m_welcome && m_callbacks.videoPacket)
                m_callbacks.videoPacket(ByteView(plaintext.data(), plaintext.size()));
        } else if (auto message = Wire::decode(plaintext)) {
            takeMessage(std::move(*message));
        }
        if (m_done)
            return;
    }
}

void PhoneLink::takeMessage(Message message)
{
    if (auto* denied = std::get_if<msg::Denied>(&message)) {
        // Frames of a reconnection open only under keys derived with the long-term key, so this refusal comes
        // from the computer that holds it.
        if (m_mode == Mode::reconnect && denied->reason == phoneRemoved)
            m_identity.removeKey(m_serverHello->macID);
        bool pairing = m_mode == Mode::pair && !m_welcome;
        failWith(pairing ? ExitCode::pairingCancelled : ExitCode::refused, "denied: " + denied->reason);
        return;
    }
    if (!m_welcome) {
        if (auto* welcome = std::get_if<msg::Welcome>(&message)) {
            m_welcome = *welcome;
            if (m_mode == Mode::pair && !m_identity.storeKey(m_serverHello->macID, m_keys->longTerm)) {
                failWith(ExitCode::failure, "cannot store the key in " + m_identity.folder());
                return;
            }
            if (m_callbacks.welcomed)
                m_callbacks.welcomed(*welcome);
        } else if (std::holds_alternative<msg::PairingPending>(message) && m_callbacks.pairingPending) {
            m_callbacks.pairingPending();
        }
        return;
    }
    if (m_callbacks.message)
        m_callbacks.message(message);
}

void PhoneLink::send(const Message& message)
{
    if (m_done || !m_sealer || !m_welcome)
        return;
    auto plaintext = Wire::encode(message);
    if (!plaintext) {
        failWith(ExitCode::failure, "cannot encode " + std::string(caseName(message)));
        return;
    }
    if (FrameSealer::frameSize(plaintext->size()) - FrameSealer::lengthSize > maxFrameToComputer) {
        failWith(ExitCode::failure,
            std::string(caseName(message)) + " is too long for the computer: at most 512 KiB are taken in one message");
        return;
    }
    auto frame = m_sealer->seal(*plaintext);
    if (!frame) {
        failWith(ExitCode::failure, "cannot seal a frame");
        return;
    }
    m_socket->write(reinterpret_cast<const char*>(frame->data()), static_cast<qint64>(frame->size()));
}

qint64 PhoneLink::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void PhoneLink::socketError(QAbstractSocket::SocketError error)
{
    if (m_done)
        return;
    const std::string reason = m_socket->errorString().toStdString();
    if (!m_connected) {
        if (error == QAbstractSocket::HostNotFoundError)
            failWith(ExitCode::hostNotFound, "host not found: " + reason);
        else
            failWith(ExitCode::unreachable, "cannot connect: " + reason);
        return;
    }
    // The end of the stream is told once the last bytes are read.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        ended();
        return;
    }
    failWith(ExitCode::failure, "connection failed: " + reason);
}

void PhoneLink::ended()
{
    if (m_done)
        return;
    read();
    if (m_done)
        return;
    if (m_mode == Mode::pair && !m_welcome)
        failWith(ExitCode::pairingCancelled, "the computer ended the connection before the pairing was answered");
    else
        failWith(ExitCode::failure, "the computer closed the connection");
}

void PhoneLink::close()
{
    m_done = true;
    if (m_socket) {
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
        // What was sent last (a watch switched off) goes out before the program ends.
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
}

void PhoneLink::failWith(ExitCode code, std::string text)
{
    if (m_done)
        return;
    m_done = true;
    if (m_socket) {
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
        m_socket->abort();
    }
    if (m_callbacks.failed)
        m_callbacks.failed(Failure { code, std::move(text) });
}

std::string PhoneLink::hostName() const
{
    return m_serverHello ? m_serverHello->macName : std::string("the computer");
}

} // namespace tessil
