// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/AtomicFile.h"

#include "platform/desktop/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessil {

namespace {

    using Fd = UniqueFd;

    std::string folderOf(const std::string& path)
    {
        auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string nameOf(const std::string& path)
    {
        auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    // Makes the missing folders of the path as private ones; folders that exist are left as they are.
    void makeFolders(const std::string& path)
    {
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            ::mkdir(path.substr(0, slash).c_str(), 0700);
        ::mkdir(path.c_str(), 0700);
    }

    bool writeAll(int fd, std::string_view text)
    {
        while (!text.empty()) {
            ssize_t written = ::write(fd, text.data(), text.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            text.remove_prefix(std::size_t(written));
        }
        return true;
    }

    std::string failure(const std::string& what, const std::string& path, int error)
    {
        return what + " " + path + ": " + std::strerror(error);
    }

} // namespace

Result<std::optional<std::string>, std::string> readWholeFile(const std::string& path)
{
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail(failure("cannot read", path, errno));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(failure("cannot read", path, errno));
        if (got == 0)
            return std::optional<std::string>(std::move(text));
        text.append(buffer, std::size_t(got));
    }
}

std::string writeTarget(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    // A link whose target does not exist yet is followed by its text, relative to the link's folder.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string target(resolved);
        std::free(resolved);
        return target;
    }
    std::string link(PATH_MAX, '\0');
    ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length <= 0 || std::size_t(length) >= link.size())
        return path;
    link.resize(std::size_t(length));
    return link.starts_with('/') ? link : folderOf(path) + "/" + link;
}

Result<void, std::string> replaceFile(
    const std::string& givenPath, std::string_view text, const ReplaceOptions& options)
{
    const std::string path = writeTarget(givenPath);
    const std::string folder = folderOf(path);
    makeFolders(folder);
    std::string temp = folder + "/." + nameOf(path) + ".XXXXXX";
    Fd file(::mkostemp(temp.data(), O_CLOEXEC)); // mode 0600
    if (!file)
        return fail(failure("cannot write in", folder, errno));
    if (!writeAll(file.get(), text) || ::fsync(file.get()) != 0 || !file.close()) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(failure("cannot write", path, error));
    }

    if (!options.keepPreviousAs.empty()) {
        // A second name for the current file, renamed into place: the previous copy is never missing or partial.
        std::string previousTemp = folder + "/." + nameOf(options.keepPreviousAs) + ".XXXXXX";
        Fd reserved(::mkostemp(previousTemp.data(), O_CLOEXEC));
        int error = reserved ? 0 : errno;
        if (reserved) {
            ::unlink(previousTemp.c_str());
            if (::link(path.c_str(), previousTemp.c_str()) != 0)
                error = errno;
            else if (::rename(previousTemp.c_str(), options.keepPreviousAs.c_str()) != 0) {
                error = errno;
                ::unlink(previousTemp.c_str());
            }
        }
        // No file yet: nothing to keep.
        if (error != 0 && error != ENOENT) {
            ::unlink(temp.c_str());
            return fail(failure("cannot keep the previous copy of", path, error));
        }
    }

    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(failure("cannot replace", path, error));
    }
    // The rename itself is only durable once the folder's entry is on the disk.
    Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd || ::fsync(folderFd.get()) != 0)
        return fail(failure("cannot sync", folder, errno));
    return {};
}

} // namespace tessil
