// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/XdgDirectories.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tessil {

namespace {

    std::string homeFolder()
    {
        if (const char* variable = std::getenv("HOME"); variable && *variable)
            return variable;
        if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
            return user->pw_dir;
        return {};
    }

    std::string baseFolder(const char* variable, const char* underHome)
    {
        if (const char* value = std::getenv(variable); value && value[0] == '/')
            return value;
        return homeFolder() + underHome;
    }

} // namespace

std::string xdgConfigHome()
{
    return baseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string xdgDataHome()
{
    return baseFolder("XDG_DATA_HOME", "/.local/share");
}

std::string xdgStateHome()
{
    return baseFolder("XDG_STATE_HOME", "/.local/state");
}

std::string xdgCacheHome()
{
    return baseFolder("XDG_CACHE_HOME", "/.cache");
}

} // namespace tessil
