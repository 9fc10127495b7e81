// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/net/Descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

namespace tessil {

// Lifts the process's soft descriptor limit as far as it goes without privileges, and reckons the
// room left under it by counting the process's open descriptors.
bool raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::optional<std::size_t> freeDescriptors()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return std::nullopt;
    std::size_t open = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips the "." and ".." entries, which are no descriptors.
        if (entry->d_name[0] != '.')
            ++open;
    }
    ::closedir(folder);
    // The folder's own descriptor was counted, and is closed by now.
    open = open > 0 ? open - 1 : 0;
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    // With a limit of 1024 and 20 entries counted, 19 are open and 1005 remain; the comparison
    // keeps the unsigned difference from wrapping.
    return allowed > open ? allowed - open : 0;
}

} // namespace tessil
