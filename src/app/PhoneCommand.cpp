// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PhoneCommand.h"

#include "app/ControlClient.h"
#include "app/ControlProtocol.h"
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

} // namespace

int runPhoneCommand(
    const CommandLine& commandLine, std::FILE* out, std::FILE* err, const std::function<StoredPhones()>& openStored)
{
    auto path = controlSocketPath();
    if (!path)
        return failed(err, path.error());
    auto client = ControlClient::connect(*path);
    if (!client && client.error().kind != ControlClientError::Kind::noInstance)
        return failed(err, client.error().reason);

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

    StoredPhones stored = openStored();
    if (commandLine.command == CommandLine::Command::listPhones)
        return printPhones(stored.phones(), out, err);
    if (commandLine.forgetAll) {
        auto done = stored.forgetAll();
        return done ? 0 : failed(err, done.error());
    }
    return forgotten(stored.forget(commandLine.forgetID), commandLine.forgetID, err);
}

} // namespace tessil
