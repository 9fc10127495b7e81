// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/DatagramReceiver.h"

#include <map>
#include <vector>

namespace tessil {

// Records what the server registers; reports a port only when the test says so.
class FakeDatagramReceiver final : public DatagramReceiver {
public:
    void start(std::function<void(std::uint16_t)> onPort) override
    {
        ++starts;
        m_onPort = std::move(onPort);
    }
    void registerPeer(std::uint32_t sid, const SessionKeys& keys) override
    {
        registered.insert_or_assign(sid, keys.udpPhoneToHost);
        answering.insert_or_assign(sid, keys.udpHostToPhone);
    }
    void unregisterPeer(std::uint32_t sid) override
    {
        registered.erase(sid);
        unregistered.push_back(sid);
    }
    std::string whyUnavailable() const override { return {}; }

    void reportPort(std::uint16_t port) { m_onPort(port); }

    int starts = 0;
    // Session id to the key that opens its datagrams.
    std::map<std::uint32_t, SymmetricKey> registered;
    // Session id to the key that seals the answers to its pings.
    std::map<std::uint32_t, SymmetricKey> answering;
    std::vector<std::uint32_t> unregistered;

private:
    std::function<void(std::uint16_t)> m_onPort;
};

} // namespace tessil
