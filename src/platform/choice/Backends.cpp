// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/choice/Backends.h"

#include "nowplaying/CoverArtLoader.h"
#include "nowplaying/MediaPlayerProbe.h"
#include "platform/mpris/MprisPlayerSource.h"
#include "platform/none/NoneBackends.h"

#ifdef TESSIL_WITH_X11
#include "platform/qt/QtClipboard.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11DesktopActions.h"
#include "platform/x11/X11EventService.h"
#include "platform/x11/X11KeyMapSource.h"
#include "platform/x11/X11RunningApps.h"
#include "platform/x11/X11ScreenStreamer.h"
#include "platform/x11/X11TrustProvider.h"
#endif
#ifdef TESSIL_WITH_WAYLAND
#include "platform/gnome/GnomeBackends.h"
#include "platform/kde/KdeBackends.h"
#include "platform/pipewire/PipeWireScreenStreamer.h"
#include "platform/portal/DataControlPasteBoard.h"
#include "platform/portal/PortalEventService.h"
#include "platform/portal/PortalSession.h"
#include "platform/portal/PortalTrustProvider.h"
#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDesktopActions.h"
#include "platform/wayland/WaylandEventService.h"
#include "platform/wayland/WaylandKeyMapSource.h"
#include "platform/wayland/WaylandRunningApps.h"
#include "platform/wayland/WaylandScreenStreamer.h"
#include "platform/wayland/WaylandTrustProvider.h"
#endif
#ifdef TESSIL_WITH_AVAHI
#include "platform/avahi/AvahiAdvertiser.h"
#endif

#include <QDBusConnection>
#include <QThread>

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

#ifdef TESSIL_WITH_WAYLAND
    // The one portal session of the program, shared by its input and its trust: made on the main thread, where
    // its answers arrive, by whichever of them is made first.
    std::weak_ptr<PortalSession> sharedPortal;

    std::shared_ptr<PortalSession> portalSession(Defaults* defaults)
    {
        if (auto session = sharedPortal.lock())
            return session;
        // The input thread may let go of it last: it is then deleted on the main thread, as a QObject must be.
        auto session = std::shared_ptr<PortalSession>(
            new PortalSession(QDBusConnection::sessionBus(), defaults), [](PortalSession* portal) {
                if (portal->thread() == QThread::currentThread())
                    delete portal;
                else
                    portal->deleteLater();
            });
        sharedPortal = session;
        return session;
    }

    // Where the event service pastes the characters the layout cannot type: the desktop's clipboard as Tessil
    // reaches it (KDE's data control, GNOME through Tessil's shell extension). Made on the input thread.
    std::unique_ptr<PasteBoard> pasteClipboard(PortalDesktop desktop)
    {
        if (desktop == PortalDesktop::gnome)
            return makeGnomePasteBoard();
        return std::make_unique<DataControlPasteBoard>();
    }
#endif

} // namespace

ThreadedInputQueue::Backends makeInputBackends(const PlatformChoice& choice, InputOptions options)
{
#ifdef TESSIL_WITH_X11
    if (choice.platform == Platform::x11) {
        // Without a reachable display with XTEST the X11 service posts nothing and says why; it takes the display
        // up once it can be reached.
        return {
            .events
            = [options] { return std::make_unique<X11EventService>(options.scrollPixelsPerNotch, options.command); },
            .actions = [](EventService& events) { return std::make_unique<X11DesktopActions>(events); },
        };
    }
#endif
#ifdef TESSIL_WITH_WAYLAND
    if (choice.platform == Platform::wayland) {
        // Without a compositor that offers the virtual devices the service posts nothing and says which
        // protocol is missing; it connects again once the compositor can be reached.
        return {
            .events =
                [options] {
                    return std::make_unique<WaylandEventService>(options.scrollPixelsPerNotch, options.command);
                },
            .actions = [](EventService& events) -> std::unique_ptr<DesktopActions> {
                if (auto* wayland = dynamic_cast<WaylandEventService*>(&events))
                    return std::make_unique<WaylandDesktopActions>(*wayland);
                return std::make_unique<NoneDesktopActions>();
            },
        };
    }
#endif
#ifdef TESSIL_WITH_WAYLAND
    if (choice.platform == Platform::portal) {
        // Nothing is posted until the user allows it in the desktop's dialog, shown when a phone is admitted.
        return {
            .events =
                [options, desktop = choice.desktop, session = portalSession(options.defaults)] {
                    return std::make_unique<PortalEventService>(
                        session, pasteClipboard(desktop), options.scrollPixelsPerNotch, options.command);
                },
            .actions = [desktop = choice.desktop](EventService&) -> std::unique_ptr<DesktopActions> {
                switch (desktop) {
                case PortalDesktop::gnome:
                    return makeGnomeDesktopActions();
                case PortalDesktop::kde:
                    return makeKdeDesktopActions();
                case PortalDesktop::other:
                    break;
                }
                return std::make_unique<NoneDesktopActions>();
            },
        };
    }
#endif
    (void)options;
    return {
        .events = [why = choice.whyNone()] { return std::make_unique<NoneEventService>(why); },
        .actions = [](EventService&) { return std::make_unique<NoneDesktopActions>(); },
    };
}

std::unique_ptr<KeyMapSource> makeKeyMapSource(const PlatformChoice& choice)
{
#ifdef TESSIL_WITH_X11
    if (choice.platform == Platform::x11)
        return std::make_unique<X11KeyMapSource>();
#endif
#ifdef TESSIL_WITH_WAYLAND
    // The seat's keymap is the user's layout on every Wayland compositor.
    if (choice.platform == Platform::wayland || choice.platform == Platform::portal)
        return std::make_unique<WaylandKeyMapSource>();
#endif
    return std::make_unique<NoneKeyMapSource>(choice.whyNone());
}

std::unique_ptr<TrustProvider> makeTrustProvider(const PlatformChoice& choice)
{
#ifdef TESSIL_WITH_X11
    if (choice.platform == Platform::x11)
        return std::make_unique<X11TrustProvider>();
#endif
#ifdef TESSIL_WITH_WAYLAND
    if (choice.platform == Platform::wayland)
        return std::make_unique<WaylandTrustProvider>();
    if (choice.platform == Platform::portal)
        return std::make_unique<PortalTrustProvider>(portalSession(nullptr));
#endif
    return std::make_unique<NoneTrustProvider>(choice.whyNone());
}

std::unique_ptr<RunningApps> makeRunningApps(const PlatformChoice& choice)
{
#ifdef TESSIL_WITH_X11
    if (choice.platform == Platform::x11)
        return std::make_unique<X11RunningApps>();
#endif
#ifdef TESSIL_WITH_WAYLAND
    if (choice.platform == Platform::portal && choice.desktop == PortalDesktop::gnome)
        return makeGnomeRunningApps();
    if (choice.platform == Platform::portal && choice.desktop == PortalDesktop::kde)
        return makeKdeRunningApps();
    // Elsewhere the wlroots protocols, which name what the compositor lacks.
    if (choice.platform == Platform::wayland || choice.platform == Platform::portal)
        return std::make_unique<WaylandRunningApps>();
#endif
    return std::make_unique<NoneRunningApps>(choice.whyNone());
}

std::unique_ptr<Clipboard> makeClipboard(const PlatformChoice& choice, const std::string& whyNoDisplay)
{
#ifdef TESSIL_WITH_X11
    if (choice.platform == Platform::x11) {
        // Without a display nothing is put on a clipboard, and the status says so.
        if (!whyNoDisplay.empty())
            return std::make_unique<NoneClipboard>("The clipboard cannot be used: " + whyNoDisplay);
        return std::make_unique<QtClipboard>();
    }
#endif
#ifdef TESSIL_WITH_WAYLAND
    if (choice.platform == Platform::portal && choice.desktop == PortalDesktop::gnome)
        return makeGnomeClipboard();
    if (choice.platform == Platform::wayland || choice.platform == Platform::portal)
        return std::make_unique<WaylandClipboard>();
#endif
    (void)whyNoDisplay;
    return std::make_unique<NoneClipboard>(choice.whyNone());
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

std::unique_ptr<ScreenStreamer> makeScreenStreamer(const PlatformChoice& choice)
{
#ifdef TESSIL_WITH_X11
    if (choice.platform == Platform::x11)
        return makeX11ScreenStreamer();
#endif
#ifdef TESSIL_WITH_WAYLAND
    if (choice.platform == Platform::wayland)
        return makeWaylandScreenStreamer();
    if (choice.platform == Platform::portal) {
        // The screen the user shared with the session; each peek opens its stream anew.
        return makePipeWireScreenStreamer([session = portalSession(nullptr)] { return session->openPipeWireRemote(); });
    }
#endif
    return std::make_unique<NoneScreenStreamer>(choice.whyNone());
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
