// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tessil {

// The set of desktop backends a session gets: input, key map, trust, desktop actions, running applications,
// clipboard, media players and screen capture all come from one set.
enum class Platform {
    x11,
    // The wlroots compositors (sway and others), through their own protocols.
    wayland,
    // GNOME and KDE Plasma on Wayland, whose compositors offer input only through the desktop portal.
    portal,
    // Every desktop service reported unavailable, with the reason of the choice.
    none,
};

// Which desktop a portal set serves: the services the portal does not carry (running applications, clipboard,
// desktop actions) go through the desktop's own ways.
enum class PortalDesktop {
    gnome,
    kde,
    // Another desktop whose portal was asked for: those services through the wlroots protocols, where offered.
    other,
};

struct PlatformChoice {
    Platform platform = Platform::none;
    // Why this set was taken and the others were not, as a line for the user.
    std::string reason;
    // From XDG_CURRENT_DESKTOP; meaningful for the portal set only.
    PortalDesktop desktop = PortalDesktop::other;

    // Reads a variable of the environment; nothing when it is unset.
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    // Chosen from the session: TESSIL_BACKEND (x11, wayland, portal or none) when set; else a Wayland session
    // (XDG_SESSION_TYPE "wayland", or WAYLAND_DISPLAY without an X11 session type) gets the portal set when
    // XDG_CURRENT_DESKTOP names GNOME or KDE, the Wayland set otherwise — its X display, if any, is Xwayland, which
    // must never be used to fake input on Wayland —; else X11, which waits for a display when DISPLAY is not set
    // yet. A set this build lacks is never chosen.
    static PlatformChoice fromSession(const Environment& environment);
    static PlatformChoice fromSession();

    // "X11", "Wayland", "Wayland portal" or "none".
    std::string name() const;
    // The name with the reason, for the status.
    std::string description() const;
    // Why a service is unavailable when the set is "none".
    std::string whyNone() const;
};

} // namespace tessil
