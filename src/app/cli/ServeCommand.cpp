// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/ServeCommand.h"

#include "app/Host.h"
#include "app/HostApplication.h"
#include "app/HostStateFiles.h"
#include "app/Settings.h"
#include "app/SettingsWatcher.h"
#include "app/cli/EventLines.h"
#include "app/cli/HeadlessStatus.h"
#include "app/cli/ServiceManager.h"
#include "app/cli/TerminalPairingPrompt.h"
#include "app/control/ControlClient.h"
#include "app/control/ControlProtocol.h"
#include "app/control/ControlServer.h"
#include "app/gui/DesktopFrontEnd.h"
#include "platform/choice/PlatformChoice.h"
#include "platform/keyring/SecretValues.h"
#include "platform/report/Report.h"
#include "server/PairedPhones.h"
#include "terminal/TerminalText.h"
#include "terminal/TerminationSignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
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
        report::warning(terminalSafeText(line));
    }

    // What ends the program.
    void diagnoseFatal(const std::string& line)
    {
        report::error(terminalSafeText(line));
    }

    // What the user may want to know of a start that goes well.
    void inform(const std::string& line)
    {
        report::info(terminalSafeText(line));
    }

    // Asks the instance listening at path to show itself. Absent when none answers there.
    std::optional<int> handOver(const std::string& path)
    {
        auto client = ControlClient::connect(path);
        if (!client) {
            if (client.error().kind == ControlClientError::Kind::noInstance)
                return std::nullopt;
            diagnoseFatal(client.error().reason);
            return 1;
        }
        if (auto shown = client->show(); !shown) {
            diagnoseFatal(shown.error());
            return 1;
        }
        inform("already running: it was asked to show itself (a headless one prints its status on its own output)");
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
        diagnoseFatal("another instance holds " + path + " but does not answer");
        return 1;
    }

    // What a second `tessil` prints of a headless instance, and what `tessil status` prints of any.
    HeadlessStatus headlessStatus(Host& host, const PlatformChoice& platform)
    {
        const TessilServer& server = host.server();
        HeadlessStatus status;
        status.desktopServices = platform.description();
        if (server.listening())
            status.listeningPort = server.port();
        if (server.udpPort() != 0)
            status.udpPort = server.udpPort();
        status.lastError = server.lastError();
        const auto& advertisement = server.advertisement();
        if (advertisement.advertised || !advertisement.reason.empty())
            status.advertisement = advertisement;
        status.pairedPhones = server.phones().size();
        status.connectedDevices = server.connectedDevices();
        status.watchingDevice = server.peekingDevice();
        status.keyStore = host.keyStoreDescription();
        status.inputRoute = host.inputRoute();
        status.unavailable = host.unavailable();
        return status;
    }

    // The control socket's requests, carried out by the host; a second `tessil` brings the front end forward, and
    // `tessil approve` or `tessil deny` answers the pairing question that the terminal or the panel shows.
    class HostControl final : public ControlHandler {
    public:
        HostControl(Host& host, const PlatformChoice& platform, PairingQuestion& question, std::function<void()> show)
            : m_host(host)
            , m_platform(platform)
            , m_question(question)
            , m_show(std::move(show))
        { }

        std::vector<Phone> phones() override { return m_host.phones(); }
        Result<bool, std::string> forget(const std::string& id) override { return m_host.forget(id); }
        Result<void, std::string> forgetAll() override { return m_host.forgetAll(); }
        void show() override { m_show(); }
        std::optional<PairingRequest> pairingRequest() override { return m_question.pending(); }
        PairingAnswer answerPairing(bool pair, const std::string& code) override
        {
            return m_question.answerElsewhere(pair, code);
        }
        std::optional<HeadlessStatus> status() override { return headlessStatus(m_host, m_platform); }

    private:
        Host& m_host;
        const PlatformChoice& m_platform;
        PairingQuestion& m_question;
        std::function<void()> m_show;
    };

    // Forwards to the handler once the server exists; the control socket is taken before, so that a second
    // instance started meanwhile hands over instead of building a server of its own.
    class LateControl final : public ControlHandler {
    public:
        ControlHandler* target = nullptr;

        std::vector<Phone> phones() override { return target ? target->phones() : std::vector<Phone> {}; }
        Result<bool, std::string> forget(const std::string& id) override
        {
            return target ? target->forget(id) : Result<bool, std::string>(false);
        }
        Result<void, std::string> forgetAll() override
        {
            return target ? target->forgetAll() : Result<void, std::string>();
        }
        void show() override
        {
            if (target)
                target->show();
        }
        std::optional<PairingRequest> pairingRequest() override
        {
            return target ? target->pairingRequest() : std::nullopt;
        }
        PairingAnswer answerPairing(bool pair, const std::string& code) override
        {
            return target ? target->answerPairing(pair, code) : PairingAnswer::nonePending;
        }
        std::optional<HeadlessStatus> status() override { return target ? target->status() : std::nullopt; }
    };

} // namespace

int runServeCommand(const CommandLine& commandLine, const char* programPath)
{
    const PlatformChoice platform = PlatformChoice::fromSession();
    // The tray front end in a graphical session; the terminal one with --headless, or without a display.
    const bool wantsWindows = !commandLine.headless && platform.platform != Platform::none;
    // Made first and gone last: everything below lives in it.
    HostApplication application(
        programPath, platform, wantsWindows ? HostApplication::Kind::windows : HostApplication::Kind::headless);
    const bool windows = wantsWindows && application.whyNoDisplay().empty();

    const HostStatePaths paths = HostStatePaths::standard();
    report::debug("settings: " + paths.settings + "; state: " + paths.state);
    Settings settings = Settings::read(readSettingsFile(paths.settings, diagnose), diagnose);
    // What cannot be read is never taken for nothing: no phone is served until the user has looked at it.
    auto opened = openHostState(paths, StateAccess::write);
    if (!opened) {
        diagnoseFatal(opened.error());
        return stateUnreadableStatus;
    }
    for (const auto& note : opened->notes)
        diagnose(note);
    StateFile& state = *opened->state;

    Host* running = nullptr;
    std::unique_ptr<DesktopFrontEnd> desktop;
    if (windows) {
        QGuiApplication::setDesktopFileName(QStringLiteral("app.tessil.Tessil"));
        QApplication::setQuitOnLastWindowClosed(false);
        desktop = std::make_unique<DesktopFrontEnd>(DesktopFrontEnd::Parts {
            .defaults = state,
            .version = QStringLiteral(TESSIL_VERSION),
            .productPageURL = settings.productPageURL,
            .updateFeedURL = settings.updateFeedURL,
            .quit = [] { QCoreApplication::exit(0); },
            .whatIsMissing = [&running] { return running ? running->whyUntrusted() : std::string(); },
            .promptForAccessibility = {},
        });
        // A portable copy that the user lets install itself starts that copy and ends here.
        if (desktop->relocate())
            return 0;
    }

    auto path = controlSocketPath();
    if (!path) {
        diagnoseFatal(path.error());
        return 1;
    }
    report::debug("control socket: " + *path);
    if (auto handedOver = handOver(*path))
        return *handedOver;

    LateControl control;
    ControlServer controlServer(control);
    if (auto listening = controlServer.listen(*path); !listening) {
        if (listening.error().kind == ControlServerError::Kind::anotherInstance)
            return handOverWhenReady(*path);
        diagnoseFatal(listening.error().reason);
        return 1;
    }

    // From here on a signal ends the program through the event loop, even one that comes while it starts;
    // SIGHUP reads the settings again.
    std::unique_ptr<SettingsWatcher> watcher;
    auto termination = TerminationSignals::install([&watcher](int signal) {
        if (signal != SIGHUP)
            QCoreApplication::exit(0);
        else if (watcher)
            watcher->reread();
    });
    if (!termination) {
        diagnoseFatal(termination.error());
        return 1;
    }

    TerminalPairingPrompt prompt(windows ? -1 : STDIN_FILENO, stdout);
    PairingQuestion& panel = desktop ? desktop->pairingPanel() : static_cast<PairingQuestion&>(prompt);
    ChosenKeyStore keys = openKeyStore(state, TessilServer::keyService, PairedPhones::idsIn(state), true, diagnose);
    if (opened->restoreToken)
        (void)SecretValues(*keys.store).setValue("portalRestoreToken", *opened->restoreToken);
    auto host = std::make_unique<Host>(HostOptions { .name = commandLine.name,
                                           .port = commandLine.port,
                                           .udpPort = commandLine.udpPort,
                                           .stateFromPreviousCopy = state.origin() == StateFile::Origin::previous },
        platform, application.whyNoDisplay(), state, std::move(keys), settings, panel, diagnose);
    running = host.get();
    HostControl hostControl(*host, platform, panel, [&] {
        if (desktop)
            desktop->reopen();
        else
            printStatus(statusText(headlessStatus(*host, platform)));
    });
    control.target = &hostControl;

    TessilServer& server = host->server();
    QObject::connect(&server, &TessilServer::listeningChanged, &server, [&] {
        if (server.listening())
            printStatus(listeningLine(server.port()) + "\n");
    });
    QObject::connect(&server, &TessilServer::advertisementChanged, &server,
        [&] { printStatus(advertisementLine(server.advertisement()) + "\n"); });
    QObject::connect(&server, &TessilServer::udpPortChanged, &server, [&] {
        const std::uint16_t requested = host->requestedUdpPort();
        if (requested != 0 && server.udpPort() != requested)
            diagnose("UDP port " + std::to_string(requested) + " is taken: pointer datagrams arrive on port "
                + std::to_string(server.udpPort()) + ", which the system chose");
    });
    QObject::connect(&server, &TessilServer::lastErrorChanged, &server, [&] {
        if (!server.lastError() || !server.listening())
            return;
        diagnose("a connection could not be taken: " + *server.lastError());
    });

    host->start();
    if (!server.listening()) {
        diagnoseFatal("cannot listen on TCP port " + std::to_string(host->requestedPort()) + ": "
            + server.lastError().value_or("unknown error"));
        control.target = nullptr;
        return 1;
    }
    // Once, at start: which desktop services this session has, and what does not work.
    inform("desktop services: " + platform.description());
    if (const auto route = host->inputRoute(); !route.empty())
        inform("input through: " + route);
    for (const auto& why : host->unavailable())
        diagnose("unavailable: " + why);
    auto events = std::make_unique<EventLines>(
        server, [&host] { return host->whyUntrusted(); },
        EventLines::Output { .event = [](const std::string& line) { printStatus(line + "\n"); }, .problem = diagnose });
    watcher = std::make_unique<SettingsWatcher>(
        paths.settings, settings,
        [&](Settings changed) {
            if (desktop && changed.updateFeedURL != host->settings().updateFeedURL)
                desktop->setUpdateFeed(changed.updateFeedURL);
            host->applySettings(std::move(changed));
        },
        diagnose);
    if (desktop)
        desktop->start(server);
    // Phones can connect from here on: a user service started before its dependents waits for this, not for exec.
    notifyServiceManager("READY=1\nSTATUS=" + listeningLine(server.port()));
    int status = QCoreApplication::exec();
    notifyServiceManager("STOPPING=1");

    // The front end's windows and the host go first, the control socket and its lock last.
    watcher.reset();
    events.reset();
    control.target = nullptr;
    desktop.reset();
    host.reset();
    return status;
}

} // namespace tessil
