// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/choice/PlatformChoice.h"
#include "platform/choice/Backends.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <typeinfo>

namespace tessil {
namespace {

    struct ChoiceCase {
        const char* name;
        std::map<std::string, std::string> environment;
        Platform expected;
        const char* reasonHolds;
        // The desktop whose own ways serve what the portal does not carry.
        Shell desktop = Shell::generic;
    };

    // The class of an object, without the namespace.
    std::string className(const auto& object)
    {
        const char* mangled = typeid(object).name();
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> name(
            abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
        std::string text = status == 0 ? name.get() : mangled;
        return text.rfind("tessil::", 0) == 0 ? text.substr(8) : text;
    }

    // Every service of the stack and shell the choice names, made as the host makes them (the input ones on this
    // thread here); the services reach nothing in this test's environment, and say so.
    std::map<std::string, std::string> classesOf(const PlatformChoice& choice, std::string& whyNoActions)
    {
        auto set = choice.backends({ .whyNoDisplay = {}, .defaults = nullptr });
        auto input = set->input();
        auto events = input.events();
        auto actions = input.actions(*events);
        if (choice.platform == Platform::none)
            whyNoActions = actions->whyUnavailable();
        return {
            { "set", className(*set) },
            { "events", className(*events) },
            { "actions", className(*actions) },
            { "keyMaps", className(*set->keyMaps()) },
            { "trust", className(*set->trust()) },
            { "screen", className(*set->screen()) },
            { "windowList", className(*set->windowList()) },
            { "clipboard", className(*set->clipboard()) },
        };
    }

    std::map<std::string, std::string> expectedClasses(Platform platform, Shell shell)
    {
        using Classes = std::map<std::string, std::string>;
        switch (platform) {
        case Platform::x11:
            return Classes { { "set", "X11BackendSet" }, { "events", "X11EventService" },
                { "actions", "X11DesktopActions" }, { "keyMaps", "X11KeyMapSource" }, { "trust", "X11TrustProvider" },
                { "screen", "LiveScreenStreamer" }, { "windowList", "X11RunningApps" },
                { "clipboard", "QtClipboard" } };
        case Platform::wayland:
            return Classes { { "set", "WlrootsBackendSet" }, { "events", "WaylandEventService" },
                { "actions", "WaylandDesktopActions" }, { "keyMaps", "WaylandKeyMapSource" },
                { "trust", "WaylandTrustProvider" }, { "screen", "LiveScreenStreamer" },
                { "windowList", "WaylandRunningApps" }, { "clipboard", "WaylandClipboard" } };
        case Platform::portal: {
            Classes portal { { "set", "PortalBackendSet" }, { "events", "PortalEventService" },
                { "actions", "NoneDesktopActions" }, { "keyMaps", "WaylandKeyMapSource" },
                { "trust", "PortalTrustProvider" }, { "screen", "LiveScreenStreamer" },
                { "windowList", "WaylandRunningApps" }, { "clipboard", "WaylandClipboard" } };
            if (shell == Shell::gnome) {
                // Mutter's own remote desktop first, the portal's services behind it.
                portal["set"] = "MutterBackendSet";
                portal["events"] = "MutterEventService";
                portal["trust"] = "MutterTrustProvider";
                portal["screen"] = "MutterScreenStreamer";
                portal["actions"] = "GnomeDesktopActions";
                portal["windowList"] = "GnomeRunningApps";
                portal["clipboard"] = "GnomeClipboard";
            } else if (shell == Shell::kde) {
                // With no compositor to grant KWin's fake input here, the KDE set takes the portal's input.
                portal["set"] = "KwinBackendSet";
                portal["trust"] = "KwinPortalTrust";
                portal["actions"] = "KdeDesktopActions";
                portal["windowList"] = "KdeRunningApps";
            }
            return portal;
        }
        case Platform::none:
            break;
        }
        return Classes { { "set", "NoneBackendSet" }, { "events", "NoneEventService" },
            { "actions", "NoneDesktopActions" }, { "keyMaps", "NoneKeyMapSource" }, { "trust", "NoneTrustProvider" },
            { "screen", "NoneScreenStreamer" }, { "windowList", "NoneRunningApps" }, { "clipboard", "NoneClipboard" } };
    }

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
        std::string whyNoActions;
        const auto classes = classesOf(choice, whyNoActions);
        if (!built) {
            EXPECT_EQ(choice.platform, Platform::none) << choice.reason;
            EXPECT_EQ(classes, expectedClasses(Platform::none, Shell::generic));
            return;
        }
        EXPECT_EQ(choice.platform, tested.expected) << choice.reason;
        if (tested.expected == Platform::portal) {
            EXPECT_EQ(choice.shell, tested.desktop);
        }
        if (withX11 && withWayland) {
            EXPECT_NE(choice.reason.find(tested.reasonHolds), std::string::npos) << choice.reason;
        }
        EXPECT_EQ(classes, expectedClasses(choice.platform, choice.shell));
        // With no stack every service says why the choice has none, the actions too.
        if (choice.platform == Platform::none) {
            EXPECT_EQ(whyNoActions, choice.whyNone());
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
                "“ubuntu:GNOME”", Shell::gnome },
            ChoiceCase { "plasmaWayland", { { "WAYLAND_DISPLAY", "wayland-0" }, { "XDG_CURRENT_DESKTOP", "KDE" } },
                Platform::portal, "desktop portal", Shell::kde },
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
                Platform::portal, "TESSIL_BACKEND", Shell::kde },
            ChoiceCase { "forcedUnknown", { { "TESSIL_BACKEND", "quartz" } }, Platform::none, "“quartz”" }),
        [](const testing::TestParamInfo<ChoiceCase>& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace tessil

// The services are made for real in an environment where none of them reaches anything: no display, no compositor,
// no bus.
int main(int argc, char** argv)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("SWAYSOCK");
    ::setenv("WAYLAND_DISPLAY", "/nonexistent/tessil-choice-test", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessil-choice-test", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessil-choice-test", 1);
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
