// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HostStateFiles.h"
#include "app/cli/CommandLine.h"
#include "app/cli/PhoneCommand.h"
#include "app/cli/ServeCommand.h"
#include "platform/keyring/KeyStoreChoice.h"
#include "platform/report/Report.h"
#include "platform/report/ReportSink.h"
#include "server/PairedPhones.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto commandLine = tessil::parseCommandLine(arguments);
    tessil::ReportSink::install(
        tessil::ReportSink::formOf(STDERR_FILENO, std::getenv("JOURNAL_STREAM")), commandLine && commandLine->verbose);
    if (!commandLine) {
        tessil::report::error(commandLine.error() + " (try --help)");
        return 2;
    }
    switch (commandLine->command) {
    case tessil::CommandLine::Command::help:
        std::fputs(tessil::usageText().c_str(), stdout);
        return 0;
    case tessil::CommandLine::Command::version:
        std::printf("tessil %s\n", TESSIL_VERSION);
        return 0;
    case tessil::CommandLine::Command::listPhones:
    case tessil::CommandLine::Command::forget:
    case tessil::CommandLine::Command::pairing:
    case tessil::CommandLine::Command::approve:
    case tessil::CommandLine::Command::deny:
    case tessil::CommandLine::Command::status:
    case tessil::CommandLine::Command::serve:
        break;
    }

    // A reader of standard output that went away must not end the process: writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    // Serving makes an application object of its own: a GUI one when there is a display. The command line is
    // already read, so neither is handed the arguments to read again.
    if (commandLine->command == tessil::CommandLine::Command::serve)
        return tessil::runServeCommand(*commandLine, argv[0]);

    QCoreApplication application(argc, argv);
    if (commandLine->command == tessil::CommandLine::Command::pairing
        || commandLine->command == tessil::CommandLine::Command::approve
        || commandLine->command == tessil::CommandLine::Command::deny)
        return tessil::runPairingCommand(*commandLine, stdout, stderr);
    if (commandLine->command == tessil::CommandLine::Command::status)
        return tessil::runStatusCommand(*commandLine, stdout, stderr);
    return tessil::runPhoneCommand(
        *commandLine, stdout, stderr, [](bool write) -> tessil::Result<tessil::StoredPhones, std::string> {
            using namespace tessil;
            auto opened = openHostState(HostStatePaths::standard(), write ? StateAccess::write : StateAccess::readOnly);
            if (!opened)
                return fail(opened.error());
            auto note = [](const std::string& line) { report::warning(line); };
            for (const auto& line : opened->notes)
                note(line);
            // The store the state records, moved nowhere: only a serving instance moves keys.
            auto keys = openKeyStore(
                *opened->state, StoredPhones::keyService, PairedPhones::idsIn(*opened->state), false,
                write ? std::function<void(const std::string&)>(note) : [](const std::string&) {});
            return StoredPhones(std::move(opened->state), std::move(keys.store));
        });
}
