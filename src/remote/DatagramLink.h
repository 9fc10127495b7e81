// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/SymmetricKey.h"
#include "core/wire/FastPacket.h"
#include "remote/RemoteIdentity.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <cstdint>
#include <functional>
#include <optional>

namespace tessil {

// The phone's end of the datagram path of one session: sealed motion and pings to the port and session id of
// the welcome, and the computer's ping echoes back.
class DatagramLink {
public:
    DatagramLink(const QHostAddress& host, std::uint16_t port, std::uint32_t sid, const SymmetricKey& sealKey,
        const SymmetricKey& openKey, DatagramCounter counter);

    // The counter the datagram went out with, or nothing when none could be sent.
    std::optional<std::uint64_t> send(const FastPacket& packet);

    // Called with the counter of every ping echo that opens.
    std::function<void(std::uint64_t counter)> onEcho;

private:
    void read();

    QUdpSocket m_socket;
    QHostAddress m_host;
    std::uint16_t m_port;
    std::uint32_t m_sid;
    SymmetricKey m_sealKey;
    SymmetricKey m_openKey;
    DatagramCounter m_counter;
};

} // namespace tessil
