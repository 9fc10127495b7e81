// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ServeCommand.h"

#include "app/ControlClient.h"
#include "app/ControlProtocol.h"
#include "app/ControlServer.h"
#include "app/HeadlessStatus.h"
#include "app/Host.h"
#include "app/HostApplication.h"
#include "app/TerminalPairingPrompt.h"
#include "platform/choice/PlatformChoice.h"
#include "terminal/TerminalText.h"
#include "terminal/TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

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

    // The control socket's requests, carried out by the host; a second `tessil` gets the status printed.
    class HeadlessControl final : public ControlHandler {
    public:
        explicit HeadlessControl(Host& host)
            : m_host(host)
        { }

        std::vector<Phone> phones() override { return m_host.phones(); }
        bool forget(const std::string& id) override { return m_host.forget(id); }
        void forgetAll() override { m_host.forgetAll(); }
        void show() override { printStatus(statusText(status())); }

    private:
        HeadlessStatus status()
        {
            const TessilServer& server = m_host.server();
            HeadlessStatus status;
            if (server.listening())
                status.listeningPort = server.port();
            status.lastError = server.lastError();
            const auto& advertisement = server.advertisement();
            if (advertisement.advertised || !advertisement.reason.empty())
                status.advertisement = advertisement;
            status.pairedPhones = server.phones().size();
            status.connectedDevices = server.connectedDevices();
            status.keyStore = m_host.keyStoreDescription();
            status.unavailable = m_host.unavailable();
            return status;
        }

        Host& m_host;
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
    const PlatformChoice platform = PlatformChoice::fromSession();
    // Made first and gone last: everything below lives in it.
    HostApplication application(programPath, platform, HostApplication::Kind::headless);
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

    TerminalPairingPrompt prompt(STDIN_FILENO, stdout);
    auto host = std::make_unique<Host>(HostOptions { .name = commandLine.name, .port = commandLine.port }, platform,
        application.whyNoDisplay(), prompt, diagnose);
    HeadlessControl hostControl(*host);
    control.target = &hostControl;

    TessilServer& server = host->server();
    QObject::connect(&server, &TessilServer::listeningChanged, &server, [&] {
        if (server.listening())
            printStatus(listeningLine(server.port()) + "\n");
    });
    QObject::connect(&server, &TessilServer::advertisementChanged, &server,
        [&] { printStatus(advertisementLine(server.advertisement()) + "\n"); });
    QObject::connect(&server, &TessilServer::lastErrorChanged, &server, [&] {
        if (!server.lastError())
            return;
        if (server.listening()) {
            diagnose("a connection could not be taken: " + *server.lastError());
            return;
        }
        diagnose("cannot listen on TCP port " + std::to_string(commandLine.port) + ": " + *server.lastError());
        QCoreApplication::exit(1);
    });

    host->start();
    if (!server.listening())
        return 1;
    // Once, at start: which desktop services this session has, and what does not work.
    diagnose("desktop services: " + platform.description());
    for (const auto& why : host->unavailable())
        diagnose("unavailable: " + why);
    int status = QCoreApplication::exec();

    // The host goes first, the control socket and its lock last.
    control.target = nullptr;
    host.reset();
    return status;
}

} // namespace tessil
