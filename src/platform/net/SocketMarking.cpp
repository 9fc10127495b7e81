// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/net/SocketMarking.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace tessil {

// Sets the marks as socket options and ignores refusals.
void markInteractiveVoice(qintptr descriptor, bool ipv6)
{
    const int fd = static_cast<int>(descriptor);
    // DSCP fills the upper six bits of this byte: 46 * 4 = 184 = 0xB8.
    const int expedited = 0xB8;
    const int priority = 6;
    (void)setsockopt(fd, IPPROTO_IP, IP_TOS, &expedited, sizeof expedited);
    // IP_TOS stays set too, for IPv4 peers of a dual-stack socket.
    if (ipv6)
        (void)setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &expedited, sizeof expedited);
    (void)setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
}

} // namespace tessil
