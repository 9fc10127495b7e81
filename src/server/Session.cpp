// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/Session.h"

#include "core/wire/Wire.h"

#include <QTcpSocket>

#include <algorithm>
#include <array>
#include <utility>

namespace tessil {

Session::Session(QTcpSocket* socket, X25519KeyPair ephemeral)
    : m_socket(socket)
    , m_peerAddress(socket->peerAddress())
    , m_ephemeral(std::move(ephemeral))
{
    m_socket->setParent(this);
    // While the session leaves input unread, the system holds it and the phone's sending slows down, rather
    // than the socket reading on into memory of its own.
    m_socket->setReadBufferSize(static_cast<qint64>(4 * maxRead));
}

Session::~Session()
{
    if (!m_closed) {
        m_closed = true;
        dropConnection();
    }
    runCompletions();
}

void Session::start(Handlers handlers)
{
    m_handlers = std::move(handlers);
    connect(m_socket, &QTcpSocket::readyRead, this, &Session::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &Session::endOfStream);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &Session::endOfStream);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Session::written);
    // Bytes, or the end, may have come before the signals were connected.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                readAvailable();
            else
                endOfStream();
        },
        Qt::QueuedConnection);
}

void Session::readAvailable()
{
    std::array<std::uint8_t, maxRead> buffer;
    bool read = false;
    while (!m_closed && !backlogged()) {
        if (!m_held.empty()) {
            handleHeld();
            continue;
        }
        if (m_socket->bytesAvailable() <= 0)
            break;
        const qint64 count = m_socket->read(reinterpret_cast<char*>(buffer.data()), buffer.size());
        if (count <= 0)
            break;
        read = true;
        process(ByteView(buffer.data(), static_cast<std::size_t>(count)));
    }
    if (read && !m_closed && m_handlers.received)
        m_handlers.received();
}

std::size_t Session::buffered() const
{
    return m_opener ? m_opener->held() : m_lines.held();
}

void Session::endOfStream()
{
    readAvailable();
    close();
}

void Session::process(ByteView bytes)
{
    if (bytes.empty() || m_closed)
        return;
    if (sealed())
        processFrames(bytes);
    else
        processLines(bytes);
}

void Session::processLines(ByteView bytes)
{
    // One line at a time, so that the bytes behind the line that leads to install are still at hand then.
    while (!bytes.empty()) {
        auto newline = std::find(bytes.begin(), bytes.end(), std::uint8_t('\n'));
        if (newline == bytes.end()) {
            if (!m_lines.append(bytes))
                close();
            return;
        }
        const auto lineSize = static_cast<std::size_t>(newline - bytes.begin()) + 1;
        auto lines = m_lines.append(bytes.first(lineSize));
        bytes = bytes.subspan(lineSize);
        // The buffer only bounds an unfinished line; a long line that arrived whole is just as long.
        if (!lines || lines->size() != 1 || lines->front().size() > maxLine) {
            close();
            return;
        }
        auto record = Handshake::fromLine(lines->front());
        if (!record) {
            close();
            return;
        }
        m_unhandled = bytes;
        if (m_handlers.handshake)
            m_handlers.handshake(*record);
        m_unhandled = {};
        if (m_closed || sealed())
            return;
    }
}

void Session::processFrames(ByteView bytes)
{
    auto plaintexts = m_opener->append(bytes);
    if (!plaintexts) {
        close();
        return;
    }
    for (auto& plaintext : *plaintexts)
        m_held.push_back(std::move(plaintext));
    handleHeld();
}

void Session::handleHeld()
{
    while (!m_held.empty() && !m_closed && !backlogged()) {
        const Bytes plaintext = std::move(m_held.front());
        m_held.pop_front();
        auto message = Wire::decode(plaintext);
        if (message && m_handlers.message)
            m_handlers.message(*message);
    }
}

void Session::install(SessionKeys keys)
{
    if (m_closed || sealed())
        return;
    m_keys = std::move(keys);
    m_sealer.emplace(m_keys->hostToPhone);
    m_opener.emplace(m_keys->phoneToHost, maxFrame);
    Bytes rest = m_lines.drain();
    rest.insert(rest.end(), m_unhandled.begin(), m_unhandled.end());
    m_unhandled = {};
    process(rest);
}

void Session::send(const Message& message)
{
    send(message, {});
}

void Session::send(const Message& message, std::function<void()> then)
{
    if (m_closed || !m_sealer) {
        if (then)
            then();
        return;
    }
    auto json = Wire::encode(message);
    if (!json) {
        if (then)
            then();
        return;
    }
    sendFrame(*json, std::move(then));
}

void Session::sendEncoded(ByteView json)
{
    sendFrame(json, {});
}

void Session::sendSealed(ByteView bytes, std::function<void()> done)
{
    if (!m_peer.admitted()) {
        if (done)
            done();
        return;
    }
    sendFrame(bytes, std::move(done));
}

void Session::sendFrame(ByteView plaintext, std::function<void()> then)
{
    std::optional<Bytes> frame;
    if (!m_closed && m_sealer) {
        if (auto sealedFrame = m_sealer->seal(plaintext))
            frame = std::move(*sealedFrame);
    }
    if (frame && !m_overflowed && unsent() > 0 && unsent() + frame->size() > maxUnsent) {
        // The phone has not read for long: closed once the code that sent has unwound, which may be going
        // through the sessions.
        m_overflowed = true;
        QMetaObject::invokeMethod(this, &Session::close, Qt::QueuedConnection);
    }
    if (!frame || m_overflowed
        || m_socket->write(reinterpret_cast<const char*>(frame->data()), static_cast<qint64>(frame->size()))
            != static_cast<qint64>(frame->size())) {
        if (then)
            then();
        return;
    }
    m_queued += frame->size();
    if (then)
        m_completions.emplace_back(m_queued, std::move(then));
}

void Session::sendHandshake(const Handshake& record)
{
    if (m_closed || sealed())
        return;
    if (auto line = record.line())
        m_socket->write(reinterpret_cast<const char*>(line->data()), static_cast<qint64>(line->size()));
}

void Session::written(qint64 count)
{
    m_handed += static_cast<std::uint64_t>(count);
    runCompletions();
    // Input left unread while the output was backlogged is read now: no new bytes need arrive to bring
    // another readyRead.
    if (!m_closed && !backlogged() && (!m_held.empty() || m_socket->bytesAvailable() > 0))
        QMetaObject::invokeMethod(this, &Session::readAvailable, Qt::QueuedConnection);
}

std::size_t Session::unsent() const
{
    return static_cast<std::size_t>(m_socket->bytesToWrite());
}

void Session::runCompletions()
{
    // After the close every completion is due: its frame has been handed over or never will be.
    while (!m_completions.empty() && (m_closed || m_completions.front().first <= m_handed)) {
        auto then = std::move(m_completions.front().second);
        m_completions.pop_front();
        then();
    }
}

void Session::close()
{
    if (m_closed)
        return;
    m_closed = true;
    dropConnection();
    runCompletions();
    if (auto closed = m_handlers.closed)
        closed();
}

void Session::dropConnection()
{
    disconnect(m_socket, nullptr, this, nullptr);
    // Whatever fits is handed to the system, which still delivers it after the socket is gone: a refusal
    // sent just before closing reaches the phone.
    m_socket->flush();
    m_socket->abort();
}

} // namespace tessil
