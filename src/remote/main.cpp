// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteIdentity.h"
#include "remote/RemoteProgram.h"

#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // A reader of standard output that went away must not end the process: writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Only a peek that shows its window needs the display.
    auto invocation = tessil::parseInvocation(arguments);
    std::unique_ptr<QCoreApplication> application;
    if (invocation && invocation->command.kind == tessil::CommandKind::peek && invocation->command.peek.view) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            std::fputs("tessil-remote: peek --view needs a display (DISPLAY or WAYLAND_DISPLAY)\n", stderr);
            return 1;
        }
        application = std::make_unique<QApplication>(argc, argv);
    } else
        application = std::make_unique<QCoreApplication>(argc, argv);
    tessil::RemoteIdentity identity;
    tessil::RemoteProgram program(identity, stdout, stderr);
    int status = program.run(arguments);
    // Output that could not be written (a full disk, a reader gone) is a failure, not a success.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) {
        std::fputs("tessil-remote: cannot write to standard output\n", stderr);
        status = 1;
    }
    return status;
}
