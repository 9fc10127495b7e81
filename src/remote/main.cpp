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
    return program.run(arguments);
}
