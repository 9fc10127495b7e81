// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/choice/PlatformChoice.h"

#include <cctype>
#include <cstdlib>
#include <iterator>

namespace tessil {

namespace {

#ifdef TESSIL_WITH_X11
    constexpr bool builtWithX11 = true;
#else
    constexpr bool builtWithX11 = false;
#endif
#ifdef TESSIL_WITH_WAYLAND
    constexpr bool builtWithWayland = true;
#else
    constexpr bool builtWithWayland = false;
#endif

    // The stacks TESSIL_BACKEND may name, and how a build that lacks one says so.
    struct ForcedStack {
        std::string_view name;
        Platform platform;
        bool built;
        std::string_view lacking;
    };
    constexpr ForcedStack forcedStacks[] = {
        { "x11", Platform::x11, builtWithX11, "X11" },
        { "wayland", Platform::wayland, builtWithWayland, "Wayland" },
        { "portal", Platform::portal, builtWithWayland, "the desktop portal" },
        { "none", Platform::none, true, "" },
    };

    std::string described(const std::optional<std::string>& value)
    {
        return value ? "“" + *value + "”" : std::string("unset");
    }

    // GNOME or KDE when the colon-separated desktop names hold one (any case), as "ubuntu:GNOME" does.
    std::optional<Shell> portalDesktop(const std::optional<std::string>& desktops)
    {
        if (!desktops)
            return std::nullopt;
        std::size_t start = 0;
        while (start <= desktops->size()) {
            auto end = desktops->find(':', start);
            if (end == std::string::npos)
                end = desktops->size();
            std::string name = desktops->substr(start, end - start);
            for (auto& c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (name == "GNOME")
                return Shell::gnome;
            if (name == "KDE")
                return Shell::kde;
            start = end + 1;
        }
        return std::nullopt;
    }

} // namespace

std::vector<std::string_view> PlatformChoice::forcedNames()
{
    std::vector<std::string_view> names;
    for (const auto& stack : forcedStacks)
        names.push_back(stack.name);
    return names;
}

PlatformChoice PlatformChoice::fromSession(const Environment& environment)
{
    const auto forced = environment("TESSIL_BACKEND");
    if (forced && !forced->empty()) {
        for (const auto& stack : forcedStacks) {
            if (*forced != stack.name)
                continue;
            if (!stack.built)
                return { Platform::none,
                    "TESSIL_BACKEND asks for " + std::string(stack.lacking) + ", which this build lacks" };
            PlatformChoice choice { stack.platform, "TESSIL_BACKEND is “" + std::string(stack.name) + "”" };
            if (stack.platform == Platform::wayland)
                choice.shell = Shell::wlroots;
            else if (stack.platform == Platform::portal)
                choice.shell = portalDesktop(environment("XDG_CURRENT_DESKTOP")).value_or(Shell::generic);
            return choice;
        }
        std::string names;
        for (std::size_t i = 0; i < std::size(forcedStacks); ++i)
            names += (i == 0                                    ? "“"
                             : i + 1 == std::size(forcedStacks) ? " or “"
                                                                : ", “")
                + std::string(forcedStacks[i].name) + "”";
        return { Platform::none, "TESSIL_BACKEND is " + described(forced) + ", not " + names };
    }

    const auto sessionType = environment("XDG_SESSION_TYPE");
    const auto waylandDisplay = environment("WAYLAND_DISPLAY");
    const auto display = environment("DISPLAY");
    const bool wayland
        = sessionType == "wayland" || (waylandDisplay && !waylandDisplay->empty() && sessionType != "x11");
    const auto desktop = environment("XDG_CURRENT_DESKTOP");
    if (const auto portal = portalDesktop(desktop); wayland && builtWithWayland && portal)
        return { Platform::portal,
            "a GNOME or KDE Plasma Wayland session (XDG_CURRENT_DESKTOP " + described(desktop)
                + "): input through the compositor's own interfaces, else the desktop portal",
            *portal };
    if (wayland && builtWithWayland)
        return { Platform::wayland,
            "a Wayland session: XDG_SESSION_TYPE " + described(sessionType) + ", WAYLAND_DISPLAY "
                + described(waylandDisplay),
            Shell::wlroots };
    if (wayland)
        return { Platform::none,
            "this is a Wayland session (XDG_SESSION_TYPE " + described(sessionType) + ", WAYLAND_DISPLAY "
                + described(waylandDisplay)
                + ") and this build has no Wayland backends; its X display is Xwayland, which cannot reach Wayland "
                  "windows" };
    if (!builtWithX11)
        return { Platform::none, "this build has no X11 backends" };
    if (!display || display->empty())
        return { Platform::x11, "not a Wayland session; DISPLAY is not set yet" };
    return { Platform::x11, "display " + *display + ", not a Wayland session" };
}

PlatformChoice PlatformChoice::fromSession()
{
    return fromSession([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

std::string PlatformChoice::name() const
{
    switch (platform) {
    case Platform::x11:
        return "X11";
    case Platform::wayland:
        return "Wayland";
    case Platform::portal:
        return "Wayland portal";
    case Platform::none:
        break;
    }
    return "none";
}

std::string PlatformChoice::description() const
{
    return name() + " (" + reason + ")";
}

std::string PlatformChoice::whyNone() const
{
    return "no desktop services: " + reason;
}

} // namespace tessil
