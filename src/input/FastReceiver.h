// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/ThreadedInputQueue.h"
#include "server/DatagramReceiver.h"

#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace tessil {

// The port the datagram socket is bound to.
struct DatagramPort {
    std::uint16_t number = 0; // 0: the system chooses
    bool fallback = false; // whether the system chooses when number is taken
};

// The phones' low-latency path: a UDP socket on the input thread that takes sealed motion and ping datagrams
// from registered session ids only, rejects replays (each id's counters must rise), moves and scrolls the
// pointer through the injector and echoes pings to their sender. Everything it does with a datagram runs on the
// input thread, in order with the input queue's own work. Must go before the input queue it posts to.
class FastReceiver final : public DatagramReceiver {
public:
    // Marks the socket for the class of traffic it carries, on the input thread; the platform's way to do so.
    using SocketMarker = std::function<void(qintptr descriptor, bool ipv6)>;

    using Port = DatagramPort;

    // The socket listens on address, on every interface unless told otherwise.
    explicit FastReceiver(ThreadedInputQueue& input, QHostAddress address = QHostAddress::Any,
        SocketMarker markSocket = {}, Port port = {});
    ~FastReceiver() override;

    FastReceiver(const FastReceiver&) = delete;
    FastReceiver& operator=(const FastReceiver&) = delete;

    // onPort is called on the input thread.
    void start(std::function<void(std::uint16_t port)> onPort) override;
    void registerPeer(std::uint32_t sid, const SessionKeys& keys) override;
    void unregisterPeer(std::uint32_t sid) override;
    // Empty until the socket has failed to open.
    std::string whyUnavailable() const override;

private:
    struct Listener;

    ThreadedInputQueue& m_input;
    QHostAddress m_address;
    SocketMarker m_markSocket;
    Port m_port;
    std::unique_ptr<Listener> m_listener; // used on the input thread only
    QObject m_home; // on this thread: where the input thread reports a failure to
    std::string m_whyUnavailable;
};

} // namespace tessil
