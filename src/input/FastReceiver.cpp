// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/FastReceiver.h"

#include "core/crypto/FastWire.h"
#include "platform/report/Report.h"
#include "server/HandOff.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace tessil {
namespace {

    // The packet's fields count eighths of a point (motion) or of a pixel (scrolling).
    constexpr double packetUnit = 1.0 / FastPacket::scale;
    // What the system may hold for the socket while the input thread is busy: a flood of foreign datagrams
    // then has room beside a phone's own. The system may cap it lower (net.core.rmem_max).
    constexpr int receiveBuffer = 4 * 1024 * 1024;
    // Datagrams taken with one call, and calls before the input thread's other work gets its turn.
    constexpr unsigned int batch = 64;
    constexpr int batchesPerTurn = 16;

    // A UDP socket bound to the address and port (0: the system chooses), or the reason why none could be.
    int openSocket(const QHostAddress& address, std::uint16_t port, std::string& why)
    {
        sockaddr_storage storage {};
        socklen_t length = 0;
        int family = AF_INET6;
        if (address == QHostAddress::Any || address == QHostAddress::AnyIPv6
            || address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto& ipv6 = reinterpret_cast<sockaddr_in6&>(storage);
            ipv6.sin6_family = AF_INET6;
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&ipv6.sin6_addr, &bytes, sizeof ipv6.sin6_addr);
            ipv6.sin6_scope_id = address.scopeId().isEmpty() ? 0 : address.scopeId().toUInt();
            ipv6.sin6_port = htons(port);
            length = sizeof ipv6;
        } else {
            auto& ipv4 = reinterpret_cast<sockaddr_in&>(storage);
            ipv4.sin_family = family = AF_INET;
            ipv4.sin_addr.s_addr = htonl(address.toIPv4Address());
            ipv4.sin_port = htons(port);
            length = sizeof ipv4;
        }
        int descriptor = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0 && address == QHostAddress::Any && errno == EAFNOSUPPORT)
            return openSocket(QHostAddress::AnyIPv4, port, why);
        if (descriptor < 0) {
            why = std::strerror(errno);
            return -1;
        }
        // Any address takes the phones of both families.
        const int v6Only = address == QHostAddress::Any ? 0 : 1;
        if (family == AF_INET6)
            ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
            const int error = errno;
            why = error == EADDRINUSE ? "port " + std::to_string(port) + " is taken" : std::strerror(error);
            ::close(descriptor);
            errno = error; // what the caller falls back on
            return -1;
        }
        // Beyond the system's cap only with the privilege to force it; the capped size otherwise.
        if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0)
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        return descriptor;
    }

    std::uint16_t portOf(int descriptor)
    {
        sockaddr_storage storage {};
        socklen_t length = sizeof storage;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
            return 0;
        if (storage.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
        return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    }

} // namespace

struct FastReceiver::Listener {
    struct Peer {
        SymmetricKey open; // the phone's datagrams
        SymmetricKey seal; // the answers to its pings
        std::uint64_t last = 0; // the highest counter taken
    };

    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unordered_map<std::uint32_t, Peer> m_peers;

    ~Listener()
    {
        m_notifier.reset();
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    void readPending(InputInjector& injector)
    {
        // One byte more than a datagram may have, so that a longer one is seen to be too long.
        std::array<std::array<std::uint8_t, FastWire::size + 1>, batch> buffers;
        std::array<sockaddr_storage, batch> senders;
        std::array<iovec, batch> vectors;
        std::array<mmsghdr, batch> headers;
        for (int turn = 0; turn < batchesPerTurn; ++turn) {
            for (unsigned int i = 0; i < batch; ++i) {
                vectors[i] = { buffers[i].data(), buffers[i].size() };
                headers[i] = {};
                headers[i].msg_hdr.msg_iov = &vectors[i];
                headers[i].msg_hdr.msg_iovlen = 1;
                headers[i].msg_hdr.msg_name = &senders[i];
                headers[i].msg_hdr.msg_namelen = sizeof senders[i];
            }
            const int count = ::recvmmsg(m_descriptor, headers.data(), batch, MSG_DONTWAIT, nullptr);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            for (int i = 0; i < count; ++i) {
                take(ByteView(buffers[i].data(), headers[i].msg_len), senders[i], headers[i].msg_hdr.msg_namelen,
                    injector);
            }
            if (unsigned(count) < batch)
                return;
        }
        // More is waiting: the socket is still readable, so the notifier brings this back after the input
        // thread's other work.
    }

    // Drops without a trace whatever is not a fresh datagram of a registered phone.
    void take(ByteView datagram, const sockaddr_storage& from, socklen_t fromLength, InputInjector& injector)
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
                ::sendto(m_descriptor, echo.data(), echo.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&from),
                    fromLength);
            return;
        }
        if (packet.dx != 0 || packet.dy != 0)
            injector.move(packet.dx * packetUnit, packet.dy * packetUnit);
        if (packet.sx != 0 || packet.sy != 0)
            injector.scroll(packet.sx * packetUnit, packet.sy * packetUnit);
    }
};

FastReceiver::FastReceiver(ThreadedInputQueue& input, QHostAddress address, SocketMarker markSocket, Port port)
    : m_input(input)
    , m_address(std::move(address))
    , m_markSocket(std::move(markSocket))
    , m_port(port)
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
        if (listener.m_descriptor >= 0)
            return;
        std::string error;
        int descriptor = openSocket(m_address, m_port.number, error);
        if (descriptor < 0 && errno == EADDRINUSE && m_port.fallback)
            descriptor = openSocket(m_address, 0, error);
        if (descriptor < 0) {
            report::error("UDP listener failed: " + error, reportInput());
            postTo(&m_home,
                [this, error] { m_whyUnavailable = "the low-latency datagram port cannot be opened: " + error; });
            return;
        }
        sockaddr_storage local {};
        socklen_t length = sizeof local;
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
        if (m_markSocket)
            m_markSocket(descriptor, local.ss_family == AF_INET6);
        listener.m_descriptor = descriptor;
        listener.m_notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(listener.m_notifier.get(), &QSocketNotifier::activated, listener.m_notifier.get(),
            [&listener, &injector] { listener.readPending(injector); });
        if (onPort)
            onPort(portOf(descriptor));
    });
}

void FastReceiver::registerPeer(std::uint32_t sid, const SessionKeys& keys)
{
    m_input.post([this, sid, open = keys.udpPhoneToHost, seal = keys.udpHostToPhone](InputInjector&) {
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
