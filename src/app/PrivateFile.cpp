// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PrivateFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessil {

namespace {

    std::string because(const std::string& what)
    {
        return what + ": " + std::strerror(errno);
    }

    std::string parentOf(const std::string& path)
    {
        auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

} // namespace

std::string whyOthersCanChange(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return because("cannot find " + path);
    const std::string place(resolved);
    std::free(resolved);
    const uid_t me = ::geteuid();
    for (std::string at = place;; at = parentOf(at)) {
        struct stat status { };
        if (::lstat(at.c_str(), &status) != 0)
            return because("cannot inspect " + at);
        if (status.st_uid != me && status.st_uid != 0)
            return at + " belongs to another user";
        // A link's own mode means nothing; what is written in it is the owner's to change.
        if (!S_ISLNK(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return at + " can be changed by other users";
        if (at == "/")
            return {};
    }
}

Result<std::string, std::string> privateFolder(const std::string& folder)
{
    // Nothing is made below a folder that others can change.
    std::string existing = folder;
    for (struct stat status {}; ::lstat(existing.c_str(), &status) != 0 && errno == ENOENT;)
        existing = parentOf(existing);
    if (std::string why = whyOthersCanChange(existing); !why.empty())
        return fail(why);
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string step = folder.substr(0, slash);
        if (!step.empty() && ::mkdir(step.c_str(), 0755) != 0 && errno != EEXIST)
            return fail(because("cannot make the folder " + step));
        if (slash == std::string::npos)
            break;
    }
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved)
        return fail(because("cannot find the folder " + folder));
    const std::string place(resolved);
    std::free(resolved);
    struct stat status { };
    if (::stat(place.c_str(), &status) != 0)
        return fail(because("cannot inspect " + place));
    if (!S_ISDIR(status.st_mode))
        return fail(place + " is not a folder");
    if (std::string why = whyOthersCanChange(place); !why.empty())
        return fail(why);
    return place;
}

Result<std::string, std::string> writePrivateFile(const std::string& path, std::string_view bytes, mode_t mode)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return fail(path + " is no file's full path");
    auto folder = privateFolder(slash == 0 ? "/" : path.substr(0, slash));
    if (!folder)
        return fail(folder.error());
    const std::string name = path.substr(slash + 1);
    const std::string target = (*folder == "/" ? std::string() : *folder) + "/" + name;
    std::string temporary = (*folder == "/" ? std::string() : *folder) + "/." + name + ".XXXXXX";
    // mkostemp creates exclusively, so nothing that already lies at the temporary name is followed either.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        return fail(because("cannot write in " + *folder));
    std::string error;
    for (std::size_t written = 0; error.empty() && written < bytes.size();) {
        const ssize_t done = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno != EINTR)
            error = because("cannot write " + temporary);
        else if (done > 0)
            written += static_cast<std::size_t>(done);
    }
    if (error.empty() && ::fchmod(descriptor, mode) != 0)
        error = because("cannot set the permissions of " + temporary);
    if (error.empty() && ::fsync(descriptor) != 0)
        error = because("cannot write " + temporary);
    if (::close(descriptor) != 0 && error.empty())
        error = because("cannot write " + temporary);
    // rename replaces a link at the target with the file, where opening the target would write to the link's end.
    if (error.empty() && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = because("cannot replace " + target);
    if (!error.empty()) {
        ::unlink(temporary.c_str());
        return fail(error);
    }
    return target;
}

} // namespace tessil
