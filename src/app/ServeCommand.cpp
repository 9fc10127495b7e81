// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ServeCommand.h"

#include "app/ControlClient.h"
#include "app/ControlProtocol.h"
#include "app/ControlServer.h"
#include "app/HeadlessStatus.h"
#include "app/TerminalPairingPrompt.h"
#include "app/TerminalText.h"
#include "app/TerminationSignals.h"
#include "host/CoverArtLoader.h"
#include "host/HostIdentity.h"
#include "host/MediaPlayerProbe.h"
#include "input/FastReceiver.h"
#include "input/ThreadedInputQueue.h"
#include "platform/avahi/AvahiAdvertiser.h"
#include "platform/desktop/HostName.h"
#include "platform/desktop/JsonFileDefaults.h"
#include "platform/keyring/KeyStoreFactory.h"
#include "platform/mpris/MprisPlayerSource.h"
#include "platform/none/NoneBackends.h"
#include "platform/qt/QtClipboard.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11DesktopActions.h"
#include "platform/x11/X11EventService.h"
#include "platform/x11/X11KeyMapSource.h"
#include "platform/x11/X11RunningApps.h"
#include "platform/x11/X11TrustProvider.h"
#include "server/TessilServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace tessil {

namespace {

    void printStatus(const std::string& text)
    {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    void diagnose(const std::string& line)
    {
        std::fputs(("tessil: " + terminalSafeText(line) + "\n").c_str(), stderr);
    }

    // Asks the instance listening at path to show itself. Absent when none answers there.
    std::optional<int> handOver(const std::string& path)
    {
        auto client = ControlClient::connect(path);
        if (!client) {
            if (client.error().kind == ControlClientError::Kind::noInstance)
                return std::nullopt;
            diagnose(client.error().reason);
            return 1;
        }
        if (auto shown = client->show(); !shown) {
            diagnose(shown.error());
            return 1;
        }
        diagnose("already running; it printed its status on its own output");
        return 0;
    }

    // Another instance holds the lock but may still be starting: give it a moment to answer.
    int handOverWhenReady(const std::string& path)
    {
        QDeadlineTimer deadline(std::chrono::seconds(5));
        do {
            if (auto handedOver = handOver(path))
                return *handedOver;
            QThread::msleep(100);
        } while (!deadline.hasExpired());
        diagnose("another instance holds " + path + " but does not answer");
        return 1;
    }

    // The input settings of the defaults file; a missing value takes its default, a mistyped one too, with one
    // warning line.
    struct InputSettings {
        int scrollPixelsPerNotch = 15;
        CommandKey command = CommandKey::control;

        static InputSettings read(const Defaults& defaults)
        {
            InputSettings settings;
            if (auto notch = defaults.value("scrollPixelsPerNotch")) {
                if (notch->is_number_integer() && notch->get<std::int64_t>() >= 1 && notch->get<std::int64_t>() <= 1000)
                    settings.scrollPixelsPerNotch = notch->get<int>();
                else
                    diagnose("setting scrollPixelsPerNotch is not a whole number from 1 to 1000; using 15");
            }
            if (auto command = defaults.value("commandModifier")) {
                if (*command == "super")
                    settings.command = CommandKey::super;
                else if (*command != "control")
                    diagnose("setting commandModifier is neither \"control\" nor \"super\"; using \"control\"");
            }
            return settings;
        }
    };

    // Made on the input thread, which owns them. Without a reachable display with XTEST the X11 service posts
    // nothing and says why; it takes the display up once it can be reached.
    ThreadedInputQueue::Backends inputBackends(InputSettings settings)
    {
        return {
            .events
            = [settings] { return std::make_unique<X11EventService>(settings.scrollPixelsPerNotch, settings.command); },
            .actions = [](EventService& events) { return std::make_unique<X11DesktopActions>(events); },
        };
    }

    // The application object of the serving instance: a GUI one on the X display when XCB can open it, so that
    // the clipboard is there, else a core one. Qt's xcb plugin ends the process when it cannot open its display,
    // hence the first try through XCB directly. Neither opens a window.
    class ServeApplication {
    public:
        explicit ServeApplication(const char* programPath)
            : m_program(programPath != nullptr && *programPath != '\0' ? programPath : "tessil")
        {
            // Qt keeps the count and the strings for the application's lifetime and takes out what it reads.
            m_arguments = { m_program.data(), nullptr, nullptr, nullptr };
            auto display = openX11Display();
            if (!display) {
                m_whyNoDisplay = display.error();
                m_application = std::make_unique<QCoreApplication>(m_count, m_arguments.data());
                return;
            }
            // Qt opens a connection of its own; this one only showed that the display answers.
            display->connection.reset();
            // Kept out of the X session manager, which would save this instance and start it again with the
            // session beside the one its autostart entry starts.
            qunsetenv("SESSION_MANAGER");
            m_arguments[1] = m_platformOption.data();
            m_arguments[2] = m_platformName.data();
            m_count = 3;
            m_application = std::make_unique<QGuiApplication>(m_count, m_arguments.data());
        }

        ServeApplication(const ServeApplication&) = delete;
        ServeApplication& operator=(const ServeApplication&) = delete;

        // Empty when the application is a GUI one on the X display.
        const std::string& whyNoDisplay() const { return m_whyNoDisplay; }

    private:
        std::string m_program;
        std::array<char, 10> m_platformOption { "-platform" };
        std::array<char, 4> m_platformName { "xcb" };
        std::array<char*, 4> m_arguments {};
        int m_count = 1;
        std::string m_whyNoDisplay;
        std::unique_ptr<QCoreApplication> m_application;
    };

    std::unique_ptr<Clipboard> makeClipboard(const ServeApplication& application)
    {
        if (!application.whyNoDisplay().empty())
            return std::make_unique<NoneClipboard>("The clipboard cannot be used: " + application.whyNoDisplay());
        return std::make_unique<QtClipboard>();
    }

    struct Backends {
        Backends(InputSettings settings, std::vector<std::string> preferredPlayers, const ServeApplication& application)
            : input(inputBackends(settings))
            , players(QDBusConnection::sessionBus(), std::move(preferredPlayers))
            , clipboard(makeClipboard(application))
        { }

        // The receiver posts to the input thread, so it is declared after it and goes first.
        ThreadedInputQueue input;
        FastReceiver datagrams { input };
        X11KeyMapSource keyMaps;
        // Without a session bus no player is followed, and the status says so.
        MprisPlayerSource players;
        CoverArtLoader coverArt;
        MediaPlayerProbe nowPlaying { players, coverArt };
        NoneScreenStreamer screen;
        X11RunningApps apps;
        // Without a display nothing is put on a clipboard, and the status says so.
        std::unique_ptr<Clipboard> clipboard;
        X11TrustProvider trust;

        std::vector<std::string> unavailable()
        {
            std::vector<std::string> reasons;
            if (!trust.trusted())
                reasons.push_back(trust.whyUntrusted());
            for (std::string why :
                { input.whyUnavailable(), datagrams.whyUnavailable(), keyMaps.whyUnavailable(), screen.whyUnavailable(),
                    apps.whyUnavailable(), clipboard->whyUnavailable(), nowPlaying.whyUnavailable() }) {
                if (!why.empty())
                    reasons.push_back(why);
            }
            return reasons;
        }
    };

    // The control socket's requests, carried out by the server.
    class ServerControl final : public ControlHandler {
    public:
        ServerControl(TessilServer& server, KeyStore& keyStore, Backends& backends)
            : m_server(server)
            , m_keyStore(keyStore)
            , m_backends(backends)
        { }

        std::vector<Phone> phones() override
        {
            std::vector<Phone> phones;
            for (const auto& phone : m_server.phones())
                phones.push_back({ phone.id, phone.name });
            return phones;
        }

        bool forget(const std::string& id) override
        {
            const auto& phones = m_server.phones();
            if (std::none_of(phones.begin(), phones.end(), [&](const PairedPhone& phone) { return phone.id == id; }))
                return false;
            m_server.forget(id);
            return true;
        }

        void forgetAll() override { m_server.forgetAll(); }

        void show() override { printStatus(statusText(status())); }

    private:
        HeadlessStatus status()
        {
            HeadlessStatus status;
            if (m_server.listening())
                status.listeningPort = m_server.port();
            status.lastError = m_server.lastError();
            const auto& advertisement = m_server.advertisement();
            if (advertisement.advertised || !advertisement.reason.empty())
                status.advertisement = advertisement;
            status.pairedPhones = m_server.phones().size();
            status.connectedDevices = m_server.connectedDevices();
            status.keyStore = m_keyStore.description();
            status.unavailable = m_backends.unavailable();
            return status;
        }

        TessilServer& m_server;
        KeyStore& m_keyStore;
        Backends& m_backends;
    };

    // Forwards to the handler once the server exists; the control socket is taken before, so that a second
    // instance started meanwhile hands over instead of building a server of its own.
    class LateControl final : public ControlHandler {
    public:
        ControlHandler* target = nullptr;

        std::vector<Phone> phones() override { return target ? target->phones() : std::vector<Phone> {}; }
        bool forget(const std::string& id) override { return target && target->forget(id); }
        void forgetAll() override
        {
            if (target)
                target->forgetAll();
        }
        void show() override
        {
            if (target)
                target->show();
        }
    };

} // namespace

int runServeCommand(const CommandLine& commandLine, const char* programPath)
{
    // Made first and gone last: everything below lives in it.
    ServeApplication application(programPath);
    auto path = controlSocketPath();
    if (!path) {
        diagnose(path.error());
        return 1;
    }
    if (auto handedOver = handOver(*path))
        return *handedOver;

    LateControl control;
    ControlServer controlServer(control);
    if (auto listening = controlServer.listen(*path); !listening) {
        if (listening.error().kind == ControlServerError::Kind::anotherInstance)
            return handOverWhenReady(*path);
        diagnose(listening.error().reason);
        return 1;
    }

    // From here on a signal ends the program through the event loop, even one that comes while it starts.
    auto termination = TerminationSignals::install([](int) { QCoreApplication::exit(0); });
    if (!termination) {
        diagnose(termination.error());
        return 1;
    }

    JsonFileDefaults defaults;
    std::unique_ptr<KeyStore> keyStore = makeKeyStore();
    AvahiAdvertiser advertiser;
    TerminalPairingPrompt prompt(STDIN_FILENO, stdout);
    Backends backends(InputSettings::read(defaults), preferredPlayers(defaults), application);

    ServerSettings settings;
    settings.macName = commandLine.name.value_or(localHostName());
    settings.port = commandLine.port;
    auto server = std::make_unique<TessilServer>(
        ServerParts {
            .defaults = defaults,
            .keyStore = *keyStore,
            .panel = prompt,
            .advertiser = advertiser,
            .datagrams = backends.datagrams,
            .input = backends.input,
            .keyMaps = backends.keyMaps,
            .nowPlaying = backends.nowPlaying,
            .screen = backends.screen,
            .apps = backends.apps,
            .clipboard = *backends.clipboard,
            .trust = backends.trust,
            .hostInfo = [] { return hostInfo(); },
        },
        settings);
    ServerControl serverControl(*server, *keyStore, backends);
    control.target = &serverControl;

    QObject::connect(server.get(), &TessilServer::listeningChanged, server.get(), [&] {
        if (server->listening())
            printStatus(listeningLine(server->port()) + "\n");
    });
    QObject::connect(server.get(), &TessilServer::advertisementChanged, server.get(),
        [&] { printStatus(advertisementLine(server->advertisement()) + "\n"); });
    QObject::connect(server.get(), &TessilServer::lastErrorChanged, server.get(), [&] {
        if (!server->lastError())
            return;
        if (server->listening()) {
            diagnose("a connection could not be taken: " + *server->lastError());
            return;
        }
        diagnose("cannot listen on TCP port " + std::to_string(commandLine.port) + ": " + *server->lastError());
        QCoreApplication::exit(1);
    });

    server->start();
    int status = server->listening() ? QCoreApplication::exec() : 1;

    // The server goes first: it withdraws the advertisement and drops its connections while everything it
    // uses is still there. The control socket and its lock go last.
    control.target = nullptr;
    server.reset();
    return status;
}

} // namespace tessil
