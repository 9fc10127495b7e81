// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/ServiceManager.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessil {

// Sends state as one datagram to the Unix socket that NOTIFY_SOCKET names, over a descriptor
// opened and closed within the call, and returns without a word when the variable, the address or
// the socket will not do.
void notifyServiceManager(const std::string& state)
{
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (!socketPath)
        return;
    std::string_view path(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path, or an abstract name written with a leading "@".
    if (path.empty() || (path[0] != '/' && path[0] != '@') || path.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    // Counts only the bytes of the name, since an abstract name is matched by its length, zeros
    // included: "@run" gives the offset plus 4.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());

    int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return;
    (void)::sendto(
        descriptor, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
    ::close(descriptor);
}

} // namespace tessil
