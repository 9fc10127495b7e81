// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/net/KeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tessil {

void setKeepAlive(qintptr descriptor, const KeepAlive& keepAlive)
{
    const int fd = static_cast<int>(descriptor);
    const int on = 1;
    const int idle = static_cast<int>(keepAlive.idle.count());
    const int interval = static_cast<int>(keepAlive.interval.count());
    const int count = keepAlive.count;
    const unsigned userTimeout = static_cast<unsigned>((keepAlive.idle + keepAlive.interval * count).count() * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Keep-alive probes are not sent while data waits for acknowledgement; this bounds that case the same.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

} // namespace tessil
