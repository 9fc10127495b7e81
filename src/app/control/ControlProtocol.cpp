// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/control/ControlProtocol.h"

#include "app/PrivateFile.h"
#include "platform/desktop/XdgDirectories.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessil::control {

// Both ends of the control socket share these rules: how a field travels inside a line, whether
// the peer is this user, and where the socket lies. encode() and decode() undo each other, so a
// tab in a name crosses as %09. controlSocketPath() makes the folder if needed, opens it, and
// checks owner and mode through that descriptor before it returns a path; the socket itself is not
// made here.
QByteArray encode(std::string_view field)
{
    return QByteArray(field.data(), static_cast<qsizetype>(field.size())).toPercentEncoding();
}

std::string decode(const QByteArray& field)
{
    return QByteArray::fromPercentEncoding(field).toStdString();
}

bool peerIsThisUser(int descriptor)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    // The kernel supplies these credentials, not the peer. A failed call or a size that differs
    // from the structure's counts as another user.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace tessil::control

namespace tessil {

Result<std::string, std::string> controlSocketPath()
{
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value is treated like an unset one, so the result never depends on the
    // working directory.
    if (runtime && runtime[0] == '/') {
        folder = std::string(runtime) + "/tessil";
    } else {
        // Not a shared place such as /tmp, where another user could make the folder first and hold it.
        auto cache = privateFolder(xdgCacheHome());
        if (!cache)
            return fail("no runtime folder (XDG_RUNTIME_DIR), and the cache folder cannot hold the control socket: "
                + cache.error());
        folder = *cache + "/tessil";
    }

    // EEXIST only says that something has this name, perhaps a file or a link; the open and the
    // checks after it decide whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make " + folder + ": " + std::strerror(errno));
    // Opened without following a link, so the checks below are about the folder that will be used.
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return fail("cannot open " + folder + ": " + std::strerror(errno));
    struct stat status { };
    // The first failed check leaves its text here, so the descriptor is closed in one place and
    // errno is read before close() can change it. The owner is checked before the mode: a folder
    // of mode 0755 has 055 left under the mask 077 and is set to 0700.
    std::string refusal;
    if (::fstat(descriptor, &status) != 0)
        refusal = "cannot inspect " + folder + ": " + std::strerror(errno);
    else if (status.st_uid != ::geteuid())
        refusal = folder + " belongs to another user";
    else if ((status.st_mode & 077) != 0 && ::fchmod(descriptor, 0700) != 0)
        refusal = "cannot make " + folder + " private: " + std::strerror(errno);
    ::close(descriptor);
    if (!refusal.empty())
        return fail(refusal);
    std::string path = folder + "/control";
    // The array must also hold the closing zero byte, so a path as long as the array is already
    // too long.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return fail("the control socket's path " + path + " is too long (" + std::to_string(path.size())
            + " bytes; a local socket's path has at most " + std::to_string(sizeof(sockaddr_un::sun_path) - 1)
            + "): set XDG_RUNTIME_DIR or XDG_CACHE_HOME to a shorter folder");
    return path;
}

} // namespace tessil
