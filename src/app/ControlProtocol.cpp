// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ControlProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessil::control {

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
    if (runtime && runtime[0] == '/')
        folder = std::string(runtime) + "/tessil";
    else
        folder = "/tmp/tessil-" + std::to_string(::geteuid());

    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make " + folder + ": " + std::strerror(errno));
    // Opened without following a link, so the checks below are about the folder that will be used.
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return fail("cannot open " + folder + ": " + std::strerror(errno));
    struct stat status { };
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
    return folder + "/control";
}

} // namespace tessil
