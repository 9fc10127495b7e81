// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/DatagramLink.h"

#include "core/crypto/FastWire.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>

namespace tessil {

// Exchanges sealed packets with one host over UDP. send() draws a counter, seals the packet with
// it and returns it, and read(), run by the Qt event loop, opens what comes back and passes the
// counter of a ping to onEcho, so the caller can match echo and ping.
DatagramLink::DatagramLink(const QHostAddress& host, std::uint16_t port, std::uint32_t sid, const SymmetricKey& sealKey,
    const SymmetricKey& openKey, DatagramCounter counter)
    : m_host(host)
    , m_port(port)
    , m_sid(sid)
    , m_sealKey(sealKey)
    , m_openKey(openKey)
    , m_counter(std::move(counter))
{
    m_socket.setProxy(QNetworkProxy::NoProxy);
    // The address family has to match the host's; the system picks the local port.
    m_socket.bind(host.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { read(); });
}

std::optional<std::uint64_t> DatagramLink::send(const FastPacket& packet)
{
    // Drawn anew for each call, and not handed back when sealing or writing fails.
    auto counter = m_counter.next();
    if (!counter)
        return std::nullopt;
    Bytes datagram = FastWire::seal(packet, m_sid, *counter, m_sealKey);
    if (datagram.empty())
        return std::nullopt;
    qint64 sent = m_socket.writeDatagram(
        reinterpret_cast<const char*>(datagram.data()), static_cast<qint64>(datagram.size()), m_host, m_port);
    if (sent != static_cast<qint64>(datagram.size()))
        return std::nullopt;
    return counter;
}

void DatagramLink::read()
{
    // Emptied completely, since readyRead is not emitted again while a datagram is left unread.
    while (m_socket.hasPendingDatagrams()) {
        QNetworkDatagram datagram = m_socket.receiveDatagram(64);
        // Only the computer's answers count.
        if (!datagram.senderAddress().isEqual(m_host, QHostAddress::TolerantConversion)
            || datagram.senderPort() != m_port)
            continue;
        const QByteArray data = datagram.data();
        ByteView bytes(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size()));
        // Datagrams of another session are skipped before any attempt to open them.
        if (FastWire::sid(bytes) != m_sid)
            continue;
        auto opened = FastWire::open(bytes, m_openKey);
        if (opened && opened->second.kind == FastPacket::Kind::ping && onEcho)
            onEcho(opened->first);
    }
}

} // namespace tessil
