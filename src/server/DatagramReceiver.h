// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/SessionKeys.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tessil {

// The low-latency datagram path of the phones. start opens it on a port the system chooses and reports that
// port once through onPort, on any thread, or never when it cannot open. A registered session id lets the
// datagrams that carry it in, opened and answered with that session's datagram keys (a later registration of
// the same id replaces the earlier one); once unregistered they are dropped. Every call is made on the main
// thread and returns at once.
class DatagramReceiver {
public:
    virtual ~DatagramReceiver() = default;

    virtual void start(std::function<void(std::uint16_t port)> onPort) = 0;
    // sid is never 0.
    virtual void registerPeer(std::uint32_t sid, const SessionKeys& keys) = 0;
    virtual void unregisterPeer(std::uint32_t sid) = 0;
    // Why no datagram is received in this build or session; empty when they are.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
