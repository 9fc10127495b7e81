// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

// The display stack a session gets: input, key map, trust and screen capture all come from one stack.
enum class Platform {
    x11,
    // The wlroots compositors (sway and others), through their own protocols.
    wayland,
    // GNOME and KDE Plasma on Wayland, whose compositors offer input only through the desktop portal.
    portal,
    // Every desktop service reported unavailable, with the reason of the choice.
    none,
};

// The desktop shell of the session, which the window list, the clipboard and the desktop actions follow.
enum class Shell {
    gnome,
    kde,
    // The wlroots compositors' own, sway's IPC for the workspaces.
    wlroots,
    // What the display stack offers by itself: EWMH on X11, the wlroots protocols where a Wayland compositor has
    // them.
    generic,
};

class BackendSet;
struct BackendOptions;

struct PlatformChoice {
    Platform platform = Platform::none;
    // Why this stack was taken and the others were not, as a line for the user.
    std::string reason;
    // GNOME or KDE from XDG_CURRENT_DESKTOP on the portal stack, wlroots on the wlroots stack, generic elsewhere.
    Shell shell = Shell::generic;

    // Reads a variable of the environment; nothing when it is unset.
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    // Chosen from the session: TESSIL_BACKEND (x11, wayland, portal or none) when set; else a Wayland session
    // (XDG_SESSION_TYPE "wayland", or WAYLAND_DISPLAY without an X11 session type) gets the portal stack when
    // XDG_CURRENT_DESKTOP names GNOME or KDE, the wlroots stack otherwise — its X display, if any, is Xwayland, which
    // must never be used to fake input on Wayland —; else X11, which waits for a display when DISPLAY is not set
    // yet. A stack this build lacks is never chosen.
    static PlatformChoice fromSession(const Environment& environment);
    static PlatformChoice fromSession();
    // The values TESSIL_BACKEND takes, in the order the documents give them.
    static std::vector<std::string_view> forcedNames();

    // The chosen stack over the chosen shell, made on the main thread; the "none" set when this build has no stack
    // for the choice.
    std::unique_ptr<BackendSet> backends(const BackendOptions& options) const;

    // "X11", "Wayland", "Wayland portal" or "none".
    std::string name() const;
    // The name with the reason, for the status.
    std::string description() const;
    // Why a service is unavailable when the set is "none".
    std::string whyNone() const;
};

} // namespace tessil
