// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/choice/Backends.h"

#include "nowplaying/CoverArtLoader.h"
#include "nowplaying/MediaPlayerProbe.h"
#include "platform/mpris/MprisPlayerSource.h"
#include "platform/none/NoneBackendSet.h"

#ifdef TESSIL_WITH_X11
#include "platform/x11/X11BackendSet.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11DesktopShell.h"
#endif
#ifdef TESSIL_WITH_WAYLAND
#include "platform/gnome/GnomeDesktopShell.h"
#include "platform/kde/KdeDesktopShell.h"
#include "platform/kwin/KwinBackendSet.h"
#include "platform/mutter/MutterBackendSet.h"
#include "platform/portal/DataControlPasteBoard.h"
#include "platform/portal/PortalBackendSet.h"
#include "platform/wayland/SwayDesktopShell.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDesktopShell.h"
#include "platform/wayland/WlrootsBackendSet.h"
#endif
#ifdef TESSIL_WITH_AVAHI
#include "platform/avahi/AvahiAdvertiser.h"
#endif

#include <QDBusConnection>

#include <optional>

namespace tessil {

namespace {

    // The players of the session bus, their cover art and the probe over both, as one.
    class MprisNowPlaying final : public NowPlayingProbe {
    public:
        explicit MprisNowPlaying(std::vector<std::string> preferredPlayers)
            : m_players(QDBusConnection::sessionBus(), std::move(preferredPlayers))
        { }

        void setHandlers(UpdateHandler onUpdate, ArtworkHandler onArtwork) override
        {
            m_probe.setHandlers(std::move(onUpdate), std::move(onArtwork));
        }
        void start() override { m_probe.start(); }
        void stop() override { m_probe.stop(); }
        void seek(double seconds) override { m_probe.seek(seconds); }
        std::string whyUnavailable() const override { return m_probe.whyUnavailable(); }
        void setPreferredPlayers(std::vector<std::string> names) override { m_players.setPreferred(std::move(names)); }

    private:
        MprisPlayerSource m_players;
        CoverArtLoader m_art;
        MediaPlayerProbe m_probe { m_players, m_art };
    };

    // Which shell serves a display stack: the row of the chosen stack and shell. A stack without a row for the
    // chosen shell gets none of the shell's services.
    struct ShellRow {
        Platform platform;
        Shell shell;
        std::unique_ptr<DesktopShell> (*make)(const PlatformChoice& choice, const BackendOptions& options);
    };

    template <class Made> std::unique_ptr<DesktopShell> shellOf(const PlatformChoice&, const BackendOptions&)
    {
        return std::make_unique<Made>();
    }

    const ShellRow shells[] = {
#ifdef TESSIL_WITH_X11
        { Platform::x11, Shell::generic,
            [](const PlatformChoice&, const BackendOptions& options) -> std::unique_ptr<DesktopShell> {
                return std::make_unique<X11DesktopShell>(options.whyNoDisplay);
            } },
#endif
#ifdef TESSIL_WITH_WAYLAND
        { Platform::wayland, Shell::wlroots, &shellOf<SwayDesktopShell> },
        { Platform::portal, Shell::gnome, &shellOf<GnomeDesktopShell> },
        { Platform::portal, Shell::kde, &shellOf<KdeDesktopShell> },
        // Another desktop whose portal was asked for: the wlroots protocols, where offered.
        { Platform::portal, Shell::generic,
            [](const PlatformChoice& choice, const BackendOptions&) -> std::unique_ptr<DesktopShell> {
                return std::make_unique<WaylandDesktopShell>("desktop actions are not available: " + choice.reason
                    + ", on a desktop whose actions Tessil does not know");
            } },
#endif
    };

    using MakeStack = std::unique_ptr<BackendSet> (*)(
        std::unique_ptr<DesktopShell> shell, const PlatformChoice& choice, const BackendOptions& options);

    // Which display stack serves a session: the first row whose platform and shell (any shell when unset) fit the
    // choice. A stack is its folder and one row here.
    struct StackRow {
        Platform platform;
        std::optional<Shell> shell;
        MakeStack make;
    };

    // The sets whose services need nothing but the shell.
    template <class Made>
    std::unique_ptr<BackendSet> stackOf(
        std::unique_ptr<DesktopShell> shell, const PlatformChoice&, const BackendOptions&)
    {
        return std::make_unique<Made>(std::move(shell));
    }

    const StackRow stacks[] = {
#ifdef TESSIL_WITH_X11
        { Platform::x11, std::nullopt, &stackOf<X11BackendSet> },
#endif
#ifdef TESSIL_WITH_WAYLAND
        { Platform::wayland, std::nullopt, &stackOf<WlrootsBackendSet> },
        // GNOME: mutter's own remote desktop, the portal where mutter refuses it.
        { Platform::portal, Shell::gnome,
            [](std::unique_ptr<DesktopShell> shell, const PlatformChoice&,
                const BackendOptions& options) -> std::unique_ptr<BackendSet> {
                return std::make_unique<MutterBackendSet>(std::move(shell), options.defaults,
                    options.desktopConsentEveryStart, &GnomeDesktopShell::pasteBoard);
            } },
        // KWin's fake input before the portal, whose dialog asks at every start.
        { Platform::portal, Shell::kde,
            [](std::unique_ptr<DesktopShell> shell, const PlatformChoice&,
                const BackendOptions& options) -> std::unique_ptr<BackendSet> {
                return std::make_unique<KwinBackendSet>(std::move(shell), options.defaults,
                    options.desktopConsentEveryStart,
                    [] { return std::unique_ptr<PasteBoard>(std::make_unique<DataControlPasteBoard>()); });
            } },
        { Platform::portal, std::nullopt,
            [](std::unique_ptr<DesktopShell> shell, const PlatformChoice& choice,
                const BackendOptions& options) -> std::unique_ptr<BackendSet> {
                // Where the input pastes the characters the layout cannot type: the desktop's clipboard as Tessil
                // reaches it (GNOME through Tessil's shell extension, elsewhere the wlroots data control).
                PortalBackendSet::MakePasteBoard pasteBoard = &GnomeDesktopShell::pasteBoard;
                if (choice.shell != Shell::gnome)
                    pasteBoard = [] { return std::unique_ptr<PasteBoard>(std::make_unique<DataControlPasteBoard>()); };
                return std::make_unique<PortalBackendSet>(std::move(shell), options.defaults, std::move(pasteBoard),
                    PortalBackendOptions { .consentEveryStart = options.desktopConsentEveryStart,
                        .portalClipboard = choice.shell == Shell::gnome });
            } },
#endif
    };

} // namespace

std::unique_ptr<BackendSet> PlatformChoice::backends(const BackendOptions& options) const
{
    for (const auto& stack : stacks) {
        if (stack.platform != platform || (stack.shell && *stack.shell != shell))
            continue;
        for (const auto& row : shells) {
            if (row.platform == platform && row.shell == shell)
                return stack.make(row.make(*this, options), *this, options);
        }
        return stack.make(std::make_unique<NoneDesktopShell>(whyNone()), *this, options);
    }
    return std::make_unique<NoneBackendSet>(whyNone());
}

std::unique_ptr<NowPlayingProbe> makeNowPlayingProbe(
    const PlatformChoice& choice, std::vector<std::string> preferredPlayers)
{
    // MPRIS is the players' own interface on every Linux desktop; without a session bus no player is followed,
    // and the status says so.
    if (choice.platform == Platform::none)
        return std::make_unique<NoneNowPlayingProbe>(choice.whyNone());
    return std::make_unique<MprisNowPlaying>(std::move(preferredPlayers));
}

std::unique_ptr<ServiceAdvertiser> makeServiceAdvertiser()
{
#ifdef TESSIL_WITH_AVAHI
    return std::make_unique<AvahiAdvertiser>();
#else
    return std::make_unique<NoneServiceAdvertiser>();
#endif
}

DisplayProbe DisplayProbe::open(const PlatformChoice& choice)
{
    DisplayProbe probe;
#ifdef TESSIL_WITH_X11
    if (choice.platform == Platform::x11) {
        auto display = openX11Display();
        if (!display) {
            probe.m_whyNoDisplay = display.error();
            return probe;
        }
        probe.m_connection = std::shared_ptr<xcb_connection_t>(display->connection.release(), XcbDisconnect());
        return probe;
    }
#endif
#ifdef TESSIL_WITH_WAYLAND
    if (choice.platform == Platform::wayland || choice.platform == Platform::portal) {
        auto connection = WaylandConnection::open();
        if (!connection)
            probe.m_whyNoDisplay = connection.error();
        else
            probe.m_connection = std::shared_ptr<WaylandConnection>(std::move(*connection));
        return probe;
    }
#endif
    probe.m_whyNoDisplay = choice.whyNone();
    return probe;
}

} // namespace tessil
