// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteIdentity.h"
#include "remote/RemoteProgram.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // A reader of standard output that went away must not end the process: writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    std::vector<std::string> arguments(argv + 1, argv + argc);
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
