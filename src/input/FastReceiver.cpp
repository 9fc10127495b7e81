// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/FastReceiver.h"

#include "core/FastWire.h"
#include "server/HandOff.h"

#include <QNetworkProxy>
#include <QUdpSocket>

#include <array>
#include <cstdio>
#include <unordered_map>

namespace tessil {
namespace {

    // The packet's fields count eighths of a point (motion) or of a pixel (scrolling).
    constexpr double packetUnit = 1.0 / FastPacket::scale;

} // namespace

struct FastReceiver::Listener {
    struct Peer {
        SymmetricKey open; // the phone's datagrams
        SymmetricKey seal; // the answers to its pings
        std::uint64_t last = 0; // the highest counter taken
    };

    std::unique_ptr<QUdpSocket> m_socket;
    std::unordered_map<std::uint32_t, Peer> m_peers;

    void readPending(InputInjector& injector)
    {
        // One byte more than a datagram may have, so that a longer one is seen to be too long.
        std::array<char, FastWire::size + 1> buffer;
        while (m_socket->hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            const qint64 length = m_socket->readDatagram(buffer.data(), qint64(buffer.size()), &from, &port);
            if (length < 0)
                break;
            take(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(length)), from, port,
                injector);
        }
    }

    // Drops without a trace whatever is not a fresh datagram of a registered phone.
    void take(ByteView datagram, const QHostAddress& from, quint16 port, InputInjector& injector)
    {
        // Length and session id first: foreign traffic costs no cryptography.
        const auto sid = FastWire::sid(datagram);
        if (!sid)
            return;
        const auto found = m_peers.find(*sid);
        if (found == m_peers.end())
            return;
        Peer& peer = found->second;
        const auto opened = FastWire::open(datagram, peer.open);
        if (!opened)
            return;
        const auto& [counter, packet] = *opened;
        // Counters rise strictly from 1, so a replayed or overtaken datagram is never applied twice.
        if (counter <= peer.last)
            return;
        peer.last = counter;

        if (packet.kind == FastPacket::Kind::ping) {
            const Bytes echo = FastWire::seal(packet, *sid, counter, peer.seal);
            if (!echo.empty())
                m_socket->writeDatagram(reinterpret_cast<const char*>(echo.data()), qint64(echo.size()), from, port);
            return;
        }
        if (packet.dx != 0 || packet.dy != 0)
            injector.move(packet.dx * packetUnit, packet.dy * packetUnit);
        if (packet.sx != 0 || packet.sy != 0)
            injector.scroll(packet.sx * packetUnit, packet.sy * packetUnit);
    }
};

FastReceiver::FastReceiver(ThreadedInputQueue& input, QHostAddress address, SocketMarker markSocket)
    : m_input(input)
    , m_address(std::move(address))
    , m_markSocket(std::move(markSocket))
    , m_listener(std::make_unique<Listener>())
{ }

FastReceiver::~FastReceiver()
{
    // The socket belongs to the input thread; work posted before still finds this receiver.
    m_input.run([this](InputInjector&) { m_listener.reset(); });
}

void FastReceiver::start(std::function<void(std::uint16_t)> onPort)
{
    m_input.post([this, onPort = std::move(onPort)](InputInjector& injector) {
        Listener& listener = *m_listener;
        if (listener.m_socket)
            return;
        auto socket = std::make_unique<QUdpSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        if (!socket->bind(m_address, 0)) {
            const std::string error = socket->errorString().toStdString();
            std::fputs(("UDP listener failed: " + error + "\n").c_str(), stderr);
            postTo(&m_home,
                [this, error] { m_whyUnavailable = "the low-latency datagram port cannot be opened: " + error; });
            return;
        }
        if (m_markSocket)
            m_markSocket(
                socket->socketDescriptor(), socket->localAddress().protocol() != QAbstractSocket::IPv4Protocol);
        QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(),
            [&listener, &injector] { listener.readPending(injector); });
        listener.m_socket = std::move(socket);
        if (onPort)
            onPort(listener.m_socket->localPort());
    });
}

void FastReceiver::registerPeer(std::uint32_t sid, const SessionKeys& keys)
{
    m_input.post([this, sid, open = keys.udpPhoneToMac, seal = keys.udpMacToPhone](InputInjector&) {
        m_listener->m_peers.insert_or_assign(sid, Listener::Peer { open, seal, 0 });
    });
}

void FastReceiver::unregisterPeer(std::uint32_t sid)
{
    m_input.post([this, sid](InputInjector&) { m_listener->m_peers.erase(sid); });
}

std::string FastReceiver::whyUnavailable() const
{
    return m_whyUnavailable;
}

} // namespace tessil
