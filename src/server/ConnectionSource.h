// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>

#include <string>

namespace tessil {

// Where a connection comes from, for the limits on connections and handshakes: the IPv4 address, or the /64
// network of an IPv6 address, since one host can take any number of addresses of its own network.
inline std::string connectionSource(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString().toStdString();
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    return "IPv6 " + QByteArray(reinterpret_cast<const char*>(ipv6.c), 8).toHex().toStdString();
}

} // namespace tessil
