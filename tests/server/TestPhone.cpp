// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestPhone.h"

#include "EventLoop.h"

#include "core/crypto/SecureSession.h"
#include "core/wire/Wire.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessil {

// Plays the phone in a connection to the server under test, all on one thread: the waits keep the
// event loop turning, and socket signals bring incoming bytes to read(). The order is connect,
// hello, wait for the server's hello, reveal, then sealed messages. Input is split into handshake
// lines until revealLine() creates the opener; after that the same bytes are taken as frames and
// sorted into messages and packets. Tests watch the public fields these steps fill.
bool waitFor(const std::function<bool()>& condition)
{
    return waitUntil(condition);
}

namespace {
    X25519KeyPair freshKey()
    {
        auto pair = X25519KeyPair::generate();
        if (!pair)
            throw std::runtime_error("no X25519 key");
        return std::move(*pair);
    }
} // namespace

// pub is computed from key, which works because key is declared before it and so is initialised
// first.
TestPhone::TestPhone(std::string id, std::string name)
    : deviceID(std::move(id))
    , deviceName(std::move(name))
    , key(freshKey())
    , pub(key.publicKey().begin(), key.publicKey().end())
{ }

// Members declared after m_socket, such as m_lines and m_opener, are destroyed before it, so a
// handler running during the socket's destruction would touch dead objects. The pointer is null if
// the phone never connected or was moved from.
TestPhone::~TestPhone()
{
    // The socket reports its own end as it goes; nothing is left to hear it.
    if (m_socket)
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
}

TestPhone TestPhone::again(const TestPhone& phone)
{
    // The constructor generates a new key pair, so only the ID, the name and the long-term key
    // carry over.
    TestPhone next(phone.deviceID, phone.deviceName);
    next.longTerm = phone.longTerm;
    return next;
}

bool TestPhone::connect(std::uint16_t port, const QHostAddress& from)
{
    m_socket = std::make_unique<QTcpSocket>();
    if (!m_socket->bind(from))
        return false;
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] { read(); });
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected, [this] {
        // Takes the last bytes before closed is set, so a wait that ends on closed already sees
        // everything that was read.
        read();
        closed = true;
    });
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return waitUntil([&] { return m_socket->state() == QAbstractSocket::ConnectedState || closed; }) && !closed;
}

void TestPhone::disconnect()
{
    m_socket->disconnectFromHost();
}

void TestPhone::sendRaw(ByteView bytes)
{
    m_socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

void TestPhone::stopReading()
{
    m_reading = false;
    // Without a limit Qt would go on pulling data into its own buffer. With one, unread data backs
    // up into the system's buffers and eventually holds the sender.
    m_socket->setReadBufferSize(16384);
}

void TestPhone::settle()
{
    m_socket->flush();
    drainEvents();
}

void TestPhone::sendLine(std::string_view line)
{
    Bytes bytes = toBytes(line);
    bytes.push_back('\n');
    sendRaw(bytes);
}

void TestPhone::sendHello(std::int64_t version)
{
    sendHello(pub, version);
}

void TestPhone::sendHello(const Bytes& committedPub, std::int64_t version)
{
    // revealLine() always reveals pub, so committing to other bytes here makes the later reveal
    // contradict the hello.
    auto digest = SecureSession::commitment(committedPub);
    Handshake hello = hs::Hello { .version = version,
        .deviceID = deviceID,
        .deviceName = deviceName,
        .commit = Bytes(digest.begin(), digest.end()) };
    sendRaw(*hello.line());
}

bool TestPhone::awaitServerHello()
{
    // A hello that arrived counts even if the connection has closed since.
    return waitUntil([&] { return serverHello.has_value() || closed; }) && serverHello;
}

Bytes TestPhone::revealLine(bool hasKey)
{
    auto derived = SecureSession::deriveKeys(
        key, serverHello->pub, pub, serverHello->pub, deviceID, serverHello->macID, hasKey ? longTerm : std::nullopt);
    EXPECT_TRUE(derived);
    keys = std::move(*derived);
    m_sealer.emplace(keys->phoneToHost);
    m_opener.emplace(keys->hostToPhone, 1 << 20);
    Handshake reveal = hs::Reveal { .pub = pub, .hasKey = hasKey };
    // Bytes that came in behind the last complete line already belong to frames. The opener must
    // exist before they are handed over.
    takeFrames(m_lines.drain());
    return *reveal.line();
}

void TestPhone::sendReveal(bool hasKey)
{
    sendRaw(revealLine(hasKey));
}

Bytes TestPhone::seal(const Message& message)
{
    return *m_sealer->seal(*Wire::encode(message));
}

void TestPhone::send(const Message& message)
{
    sendRaw(seal(message));
}

bool TestPhone::awaitClosed()
{
    return waitUntil([&] { return closed; });
}

bool TestPhone::roundTrip()
{
    // With two clipboard messages already received, this waits for a third, so an old answer can't
    // satisfy it.
    const std::size_t before = count(CaseIndex<msg::Clipboard, Message>::value);
    send(msg::ClipboardRequest {});
    return await<msg::Clipboard>(before + 1);
}

std::vector<std::string> TestPhone::caseNames() const
{
    std::vector<std::string> names;
    for (const auto& message : messages)
        names.emplace_back(caseName(message));
    return names;
}

std::size_t TestPhone::count(std::size_t index) const
{
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [&](const Message& message) { return message.index() == index; }));
}

void TestPhone::read()
{
    if (!m_reading)
        return;
    const QByteArray data = m_socket->readAll();
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size()));
    if (m_opener) {
        takeFrames(bytes);
        return;
    }
    auto complete = m_lines.append(bytes);
    ASSERT_TRUE(complete);
    for (const auto& line : *complete) {
        lines.emplace_back(asText(line));
        if (auto record = Handshake::fromLine(line); record && record->as<hs::ServerHello>())
            serverHello = *record->as<hs::ServerHello>();
    }
}

void TestPhone::takeFrames(ByteView bytes)
{
    // After one frame fails to open, everything later is dropped, while earlier messages stay
    // available.
    if (garbled)
        return;
    auto plaintexts = m_opener->append(bytes);
    if (!plaintexts) {
        garbled = true;
        return;
    }
    for (auto& plaintext : *plaintexts) {
        if (auto message = Wire::decode(plaintext))
            messages.push_back(std::move(*message));
        else
            packets.push_back(std::move(plaintext));
    }
}

} // namespace tessil
