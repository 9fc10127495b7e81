// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/choice/PlatformChoice.h"

#include <gtest/gtest.h>

#include <map>

namespace tessil {
namespace {

    struct ChoiceCase {
        const char* name;
        std::map<std::string, std::string> environment;
        Platform expected;
        const char* reasonHolds;
        // The desktop whose own ways serve what the portal does not carry.
        PortalDesktop desktop = PortalDesktop::other;
    };

    class PlatformChoiceTable : public testing::TestWithParam<ChoiceCase> { };

    TEST_P(PlatformChoiceTable, FollowsTheSessionAndTheOverride)
    {
        const auto& tested = GetParam();
        const auto choice = PlatformChoice::fromSession([&](const char* name) -> std::optional<std::string> {
            auto found = tested.environment.find(name);
            return found == tested.environment.end() ? std::nullopt : std::optional(found->second);
        });
#ifdef TESSIL_WITH_X11
        constexpr bool withX11 = true;
#else
        constexpr bool withX11 = false;
#endif
#ifdef TESSIL_WITH_WAYLAND
        constexpr bool withWayland = true;
#else
        constexpr bool withWayland = false;
#endif
        // A set the build lacks is never chosen.
        const bool built = (tested.expected != Platform::x11 || withX11)
            && (tested.expected != Platform::wayland || withWayland)
            && (tested.expected != Platform::portal || withWayland);
        if (!built) {
            EXPECT_EQ(choice.platform, Platform::none) << choice.reason;
            return;
        }
        EXPECT_EQ(choice.platform, tested.expected) << choice.reason;
        if (tested.expected == Platform::portal) {
            EXPECT_EQ(choice.desktop, tested.desktop);
        }
        if (withX11 && withWayland) {
            EXPECT_NE(choice.reason.find(tested.reasonHolds), std::string::npos) << choice.reason;
        }
    }

    INSTANTIATE_TEST_SUITE_P(Sessions, PlatformChoiceTable,
        testing::Values(ChoiceCase { "x11Session", { { "XDG_SESSION_TYPE", "x11" }, { "DISPLAY", ":1" } },
                            Platform::x11, "display :1" },
            ChoiceCase { "displayAlone", { { "DISPLAY", ":0" } }, Platform::x11, "display :0" },
            ChoiceCase { "nothingYet", {}, Platform::x11, "DISPLAY is not set" },
            // Xwayland's display must never be taken for the desktop's.
            ChoiceCase { "waylandWithXwayland",
                { { "XDG_SESSION_TYPE", "wayland" }, { "WAYLAND_DISPLAY", "wayland-0" }, { "DISPLAY", ":0" } },
                Platform::wayland, "Wayland session" },
            ChoiceCase {
                "waylandDisplayAlone", { { "WAYLAND_DISPLAY", "wayland-1" } }, Platform::wayland, "wayland-1" },
            ChoiceCase { "x11SessionTypeWins", { { "XDG_SESSION_TYPE", "x11" }, { "WAYLAND_DISPLAY", "w" } },
                Platform::x11, "not a Wayland session" },
            ChoiceCase {
                "forcedNone", { { "TESSIL_BACKEND", "none" }, { "DISPLAY", ":1" } }, Platform::none, "TESSIL_BACKEND" },
            ChoiceCase { "forcedX11OnWayland", { { "TESSIL_BACKEND", "x11" }, { "XDG_SESSION_TYPE", "wayland" } },
                Platform::x11, "TESSIL_BACKEND" },
            ChoiceCase { "forcedWaylandOnX11", { { "TESSIL_BACKEND", "wayland" }, { "DISPLAY", ":0" } },
                Platform::wayland, "TESSIL_BACKEND" },
            // GNOME and Plasma offer input only through the portal; a wlroots compositor keeps its own set.
            ChoiceCase { "gnomeWayland",
                { { "XDG_SESSION_TYPE", "wayland" }, { "XDG_CURRENT_DESKTOP", "ubuntu:GNOME" } }, Platform::portal,
                "“ubuntu:GNOME”", PortalDesktop::gnome },
            ChoiceCase { "plasmaWayland", { { "WAYLAND_DISPLAY", "wayland-0" }, { "XDG_CURRENT_DESKTOP", "KDE" } },
                Platform::portal, "desktop portal", PortalDesktop::kde },
            ChoiceCase { "swayWayland", { { "XDG_SESSION_TYPE", "wayland" }, { "XDG_CURRENT_DESKTOP", "sway" } },
                Platform::wayland, "Wayland session" },
            ChoiceCase { "gnomeOnX11",
                { { "XDG_SESSION_TYPE", "x11" }, { "DISPLAY", ":0" }, { "XDG_CURRENT_DESKTOP", "GNOME" } },
                Platform::x11, "display :0" },
            ChoiceCase { "forcedPortal", { { "TESSIL_BACKEND", "portal" }, { "XDG_SESSION_TYPE", "wayland" } },
                Platform::portal, "TESSIL_BACKEND" },
            ChoiceCase { "forcedPortalOnPlasma",
                { { "TESSIL_BACKEND", "portal" }, { "WAYLAND_DISPLAY", "wayland-0" },
                    { "XDG_CURRENT_DESKTOP", "KDE" } },
                Platform::portal, "TESSIL_BACKEND", PortalDesktop::kde },
            ChoiceCase { "forcedUnknown", { { "TESSIL_BACKEND", "quartz" } }, Platform::none, "“quartz”" }),
        [](const testing::TestParamInfo<ChoiceCase>& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace tessil
