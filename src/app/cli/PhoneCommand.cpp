// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/PhoneCommand.h"

#include "app/control/ControlClient.h"
#include "app/control/ControlProtocol.h"
#include "app/control/ControlServer.h"
#include "terminal/TerminalText.h"

namespace tessil {

namespace {

    void printLine(std::FILE* stream, const std::string& line)
    {
        std::fputs((line + "\n").c_str(), stream);
        std::fflush(stream);
    }

    int failed(std::FILE* err, const std::string& reason)
    {
        printLine(err, "tessil: " + terminalSafeText(reason));
        return 1;
    }

    int printPhones(const std::vector<ControlHandler::Phone>& phones, std::FILE* out, std::FILE* err)
    {
        if (phones.empty())
            printLine(err, "No paired phones.");
        for (const auto& phone : phones)
            printLine(out, terminalSafeText(phone.id) + "\t" + terminalSafeText(phone.name));
        return 0;
    }

    int forgotten(const Result<bool, std::string>& known, const std::string& id, std::FILE* err)
    {
        if (!known)
            return failed(err, known.error());
        if (!*known)
            return failed(err, "no paired phone has the id “" + id + "” (see tessil phones)");
        return 0;
    }

    // Nothing answered on the socket, yet an instance holds its lock: it is starting, or cannot take connections.
    std::string unreachable(const std::string& path)
    {
        return "an instance is running but does not answer on " + path + "; nothing was done (try again)";
    }

    std::string spacedCode(const std::string& code)
    {
        std::string safe = terminalSafeText(code);
        if (safe.size() > 3)
            safe.insert(3, " ");
        return safe;
    }

    // The running instance's control socket, or why it cannot be asked.
    Result<ControlClient, std::string> runningInstance()
    {
        auto path = controlSocketPath();
        if (!path)
            return fail(path.error());
        auto client = ControlClient::connect(*path);
        if (!client) {
            if (client.error().kind == ControlClientError::Kind::noInstance && ControlServer::instanceHoldsLock(*path))
                return fail(unreachable(*path));
            if (client.error().kind == ControlClientError::Kind::noInstance)
                return fail(std::string("no instance is running: start tessil first"));
            return fail(client.error().reason);
        }
        return std::move(*client);
    }

} // namespace

int runPairingCommand(const CommandLine& commandLine, std::FILE* out, std::FILE* err)
{
    auto client = runningInstance();
    if (!client)
        return failed(err, client.error());

    if (commandLine.command == CommandLine::Command::pairing) {
        auto pending = client->pairingRequest();
        if (!pending)
            return failed(err, pending.error());
        if (!*pending) {
            printLine(err, "No pairing request is pending.");
            return 0;
        }
        printLine(out, "Phone: “" + terminalQuotableName((*pending)->device) + "”");
        printLine(out, "Code: " + spacedCode((*pending)->code));
        return 0;
    }

    const bool pair = commandLine.command == CommandLine::Command::approve;
    auto answered = client->answerPairing(pair, pair ? commandLine.pairingCode : std::string());
    if (!answered)
        return failed(err, answered.error());
    switch (*answered) {
    case ControlHandler::PairingAnswer::answered:
        return 0;
    case ControlHandler::PairingAnswer::nonePending:
        return failed(err, "no pairing request is pending");
    case ControlHandler::PairingAnswer::otherCode:
        return failed(err, "the pending request shows another code; nothing was approved (see tessil pairing)");
    }
    return 1;
}

int runPhoneCommand(const CommandLine& commandLine, std::FILE* out, std::FILE* err,
    const std::function<Result<StoredPhones, std::string>(bool write)>& openStored)
{
    auto path = controlSocketPath();
    if (!path)
        return failed(err, path.error());
    auto client = ControlClient::connect(*path);
    if (!client && client.error().kind != ControlClientError::Kind::noInstance)
        return failed(err, client.error().reason);
    // The stored state is changed only when no instance runs: one that runs would not know, would keep a
    // forgotten phone connected, and would write the list back over the change.
    if (!client && ControlServer::instanceHoldsLock(*path))
        return failed(err, unreachable(*path));

    if (client) {
        if (commandLine.command == CommandLine::Command::listPhones) {
            auto phones = client->phones();
            return phones ? printPhones(*phones, out, err) : failed(err, phones.error());
        }
        if (commandLine.forgetAll) {
            auto done = client->forgetAll();
            return done ? 0 : failed(err, done.error());
        }
        return forgotten(client->forget(commandLine.forgetID), commandLine.forgetID, err);
    }

    // Listing changes no file, not even an older release's.
    auto opened = openStored(commandLine.command != CommandLine::Command::listPhones);
    if (!opened)
        return failed(err, opened.error());
    StoredPhones& stored = *opened;
    if (commandLine.command == CommandLine::Command::listPhones)
        return printPhones(stored.phones(), out, err);
    if (commandLine.forgetAll) {
        auto done = stored.forgetAll();
        return done ? 0 : failed(err, done.error());
    }
    return forgotten(stored.forget(commandLine.forgetID), commandLine.forgetID, err);
}

int runStatusCommand(const CommandLine& commandLine, std::FILE* out, std::FILE* err)
{
    auto client = runningInstance();
    if (!client)
        return failed(err, client.error());
    auto status = client->status();
    if (!status)
        return failed(err, status.error());
    if (!*status)
        return failed(err, "the instance is still starting (try again)");
    if (commandLine.json) {
        printLine(out, statusJson(**status).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
        return 0;
    }
    std::fputs(statusText(**status).c_str(), out);
    std::fflush(out);
    return 0;
}

} // namespace tessil
