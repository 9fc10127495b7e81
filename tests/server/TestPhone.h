// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/FrameOpener.h"
#include "core/crypto/FrameSealer.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/SessionKeys.h"
#include "core/crypto/X25519KeyPair.h"
#include "core/wire/LineBuffer.h"
#include "core/wire/Message.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <optional>
#include <string>
#include <vector>

namespace tessil {

// The phone's side of one connection, driven by the event loop of the test's thread: it sends what the test
// says and keeps everything the computer sends, decoded.
class TestPhone {
public:
    explicit TestPhone(std::string deviceID = "phone-1", std::string deviceName = "Test Phone");
    TestPhone(TestPhone&&) = default;
    ~TestPhone();
    // The same phone on a new connection, with the long-term key it keeps.
    static TestPhone again(const TestPhone& phone);

    // Connects from the address, which must be a loopback one.
    [[nodiscard]] bool connect(std::uint16_t port, const QHostAddress& from = QHostAddress::LocalHost);
    void disconnect();
    // Leaves what the computer sends unread (in the system's buffers) until reading resumes.
    void stopReading();

    void sendRaw(ByteView bytes);
    // Hands what was written to the system, and lets the computer's side read it.
    void settle();
    void sendLine(std::string_view line);
    // A hello committing to this connection's key, or to other bytes.
    void sendHello(std::int64_t version = tessilProtocolVersion);
    void sendHello(const Bytes& committedPub, std::int64_t version = tessilProtocolVersion);
    [[nodiscard]] bool awaitServerHello();
    // Derives the keys from the serverHello, with the kept long-term key when hasKey, switches to sealed
    // frames, and returns the reveal line to send.
    [[nodiscard]] Bytes revealLine(bool hasKey);
    void sendReveal(bool hasKey);
    Bytes seal(const Message& message);
    void send(const Message& message);

    [[nodiscard]] bool awaitClosed();
    // Waits until `count` messages of the case have arrived in all.
    template <class T> [[nodiscard]] bool await(std::size_t count = 1);
    // Sends clipboardRequest and waits for its answer: everything sent before has been handled.
    [[nodiscard]] bool roundTrip();

    template <class T> std::vector<T> received() const;
    std::vector<std::string> caseNames() const;

    std::string deviceID;
    std::string deviceName;
    X25519KeyPair key;
    Bytes pub;
    std::optional<SymmetricKey> longTerm;
    std::optional<hs::ServerHello> serverHello;
    std::optional<SessionKeys> keys;
    // Lines received before the switch to frames, without their 0x0A.
    std::vector<std::string> lines;
    std::vector<Message> messages;
    // Sealed plaintexts that are no message: video packets.
    std::vector<Bytes> packets;
    // A frame from the computer did not open: the two sides derived different keys.
    bool garbled = false;
    bool closed = false;

private:
    void read();
    void takeFrames(ByteView bytes);
    std::size_t count(std::size_t index) const;

    std::unique_ptr<QTcpSocket> m_socket;
    bool m_reading = true;
    LineBuffer m_lines { 1 << 20 };
    std::optional<FrameSealer> m_sealer;
    std::optional<FrameOpener> m_opener;
};

bool waitFor(const std::function<bool()>& condition);

template <class T> bool TestPhone::await(std::size_t count)
{
    return waitFor([&] { return this->count(CaseIndex<T, Message>::value) >= count; });
}

template <class T> std::vector<T> TestPhone::received() const
{
    std::vector<T> found;
    for (const auto& message : messages) {
        if (auto* record = std::get_if<T>(&message))
            found.push_back(*record);
    }
    return found;
}

} // namespace tessil
