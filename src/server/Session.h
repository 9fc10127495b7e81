// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/crypto/FrameOpener.h"
#include "core/crypto/FrameSealer.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/SessionKeys.h"
#include "core/crypto/SymmetricKey.h"
#include "core/crypto/X25519KeyPair.h"
#include "core/wire/LineBuffer.h"
#include "core/wire/Message.h"

#include <QHostAddress>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTcpSocket;

namespace tessil {

// One phone's TCP connection, from its acceptance until it closes. It starts in line mode, handing each
// handshake record to its handler; install switches it for good to sealed frames, whose messages go to the
// message handler. It closes on any fault of the stream, once, and then tells its close handler. It knows
// nothing of pairing or of what messages mean: the server keeps that in `peer`. Main thread only.
class Session final : public QObject {
public:
    static constexpr std::size_t maxLine = 4096;
    static constexpr std::size_t maxRead = 16384;
    static constexpr std::uint32_t maxFrame = 524288;
    // Output that the system has not taken yet. Above the first, the phone's input is left unread until the
    // output drains below it again, so a phone that asks without reading the answers stops being answered;
    // output that would pass the second closes the session.
    static constexpr std::size_t readingStopsAbove = 1024 * 1024;
    static constexpr std::size_t maxUnsent = 4 * 1024 * 1024;

    struct Handlers {
        std::function<void(const Handshake&)> handshake;
        std::function<void(const Message&)> message;
        std::function<void()> closed;
        // Bytes were read and handled, and the session is still open.
        std::function<void()> received {};
    };

    // How far the phone on this connection has come; it only moves forward.
    enum class Stage {
        awaitingHello,
        // Its hello was taken; its stored key is being looked up before the answer.
        checkingKey,
        awaitingReveal,
        // The user is asked whether to pair it.
        askingUser,
        // The user approved; its long-term key is being stored.
        storingKey,
        // A known phone was welcomed; its first sealed message proves its key.
        welcomed,
        // Approved by the user or proven by its key: it may use this computer.
        admitted,
    };

    // What the server has learnt of the phone on this connection and decided about it.
    struct Peer {
        Stage stage = Stage::awaitingHello;
        std::string deviceID;
        std::string deviceName = "Phone";
        // The commitment of its hello, from checkingKey on.
        Bytes commit;
        // Its stored long-term key, when it is a paired phone, from awaitingReveal on.
        std::optional<SymmetricKey> storedKey;
        // The datagram session id; 0 until welcome was sent.
        std::uint32_t udpSID = 0;
        // The handshake attempt that this connection's serverHello started, until it is admitted.
        std::optional<std::uint64_t> attempt;

        bool admitted() const { return stage == Stage::admitted; }
    };

    // Takes the connected socket. Nothing is read or sent before start.
    Session(QTcpSocket* socket, X25519KeyPair ephemeral);
    // Drops the connection without telling the close handler; completions still pending run.
    ~Session() override;

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start(Handlers handlers);

    // Switches to sealed frames. Every byte that arrived behind the line being handled is the start of the
    // frame stream, and is read as such before this returns.
    void install(SessionKeys keys);

    // Each sends one message as one sealed frame; nothing is sent before install or after close, or when the
    // message does not encode. `then` runs once the frame has been handed to the system, or when the session
    // closes before that, or at once when nothing was sent.
    void send(const Message& message);
    void send(const Message& message, std::function<void()> then);
    // A message already encoded with Wire::encode: one that goes to many phones is encoded once.
    void sendEncoded(ByteView json);
    // One handshake record as a line; nothing after install or close.
    void sendHandshake(const Handshake& record);
    // One frame holding the bytes as they are, only to an admitted phone; `done` runs as `then` does.
    void sendSealed(ByteView bytes, std::function<void()> done);

    // Closes the connection once and then calls the close handler; frames already queued are handed to the
    // system first.
    void close();

    bool closed() const { return m_closed; }
    // Bytes of output waiting to be handed to the system.
    std::size_t unsent() const;
    bool sealed() const { return m_opener.has_value(); }
    const X25519KeyPair& ephemeral() const { return m_ephemeral; }
    const std::optional<SessionKeys>& keys() const { return m_keys; }
    const QHostAddress& peerAddress() const { return m_peerAddress; }
    // The bytes read and held until their line or frame is complete.
    std::size_t buffered() const;

    Peer& peer() { return m_peer; }
    const Peer& peer() const { return m_peer; }

private:
    void readAvailable();
    void endOfStream();
    void process(ByteView bytes);
    void processLines(ByteView bytes);
    void processFrames(ByteView bytes);
    void sendFrame(ByteView plaintext, std::function<void()> then);
    void written(qint64 count);
    void runCompletions();
    void dropConnection();
    bool backlogged() const { return unsent() > readingStopsAbove; }
    void handleHeld();

    QTcpSocket* m_socket; // a child of the session
    QHostAddress m_peerAddress;
    X25519KeyPair m_ephemeral;
    Peer m_peer;
    Handlers m_handlers;
    std::optional<SessionKeys> m_keys;
    LineBuffer m_lines { maxLine };
    std::optional<FrameSealer> m_sealer;
    std::optional<FrameOpener> m_opener;
    // While a handshake record is handled: the bytes of the same read behind its line.
    ByteView m_unhandled;
    bool m_closed = false;
    // Messages that came while the output was backlogged, in order; reading resumes with them.
    std::deque<Bytes> m_held;
    // The output passed its cap: nothing more is sent and the close is on its way.
    bool m_overflowed = false;
    // Bytes given to the socket, and bytes the socket has handed to the system; a completion waits for the
    // second to reach the first as it was after its frame.
    std::uint64_t m_queued = 0;
    std::uint64_t m_handed = 0;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> m_completions;
};

// Names a connection for as long as the server runs, in order of acceptance; never used twice.
using SessionId = std::uint64_t;
// The session of that id, open or closing; null once it is gone.
using SessionLookup = std::function<Session*(SessionId)>;

} // namespace tessil
