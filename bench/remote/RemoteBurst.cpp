// SPDX-License-Identifier: GPL-3.0-or-later
// Writes N `move` lines and one `clipboard get` into one `tessil-remote ... shell` and times its answers: the
// N-th "ok" (every move sealed and written to the connection) and the answer behind them (the computer has
// handled every move before it, since it handles a session's messages in order).
//   bench_remote_burst N TESSIL-REMOTE [CONNECTION OPTION...]
#include "RemoteShell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_remote_burst N TESSIL-REMOTE [CONNECTION OPTION...]\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    QStringList arguments;
    for (int i = 3; i < argc; ++i)
        arguments << argv[i];
    arguments << "shell";

    // Back and forth, so the pointer ends where it started.
    QByteArray burst;
    for (long i = 0; i < count; ++i)
        burst += i % 2 ? "move -1 0\n" : "move 1 0\n";
    burst += "clipboard get\n";

    QProcess remote;
    if (!tessil::startRemoteShell(remote, argv[2], arguments))
        return 1;

    QElapsedTimer clock;
    clock.start();
    remote.write(burst);
    remote.closeWriteChannel();

    long oks = 0;
    qint64 written = -1;
    qint64 handled = -1;
    for (long lines = 1; lines <= count + 2; ++lines) {
        const QByteArray line = tessil::readRemoteLine(remote);
        if (line.isEmpty())
            break;
        if (lines <= count && line == "ok\n" && ++oks == count)
            written = clock.nsecsElapsed();
        if (lines == count + 2 && line == "ok\n")
            handled = clock.nsecsElapsed();
    }
    remote.waitForFinished(30000);
    if (written < 0 || handled < 0 || remote.exitCode() != 0) {
        std::fprintf(stderr, "the shell did not answer every line (%ld ok of %ld)\n", oks, count);
        return 1;
    }
    const double sent = static_cast<double>(written) / 1e9;
    const double done = static_cast<double>(handled) / 1e9;
    std::printf("%ld move lines through one shell: all written after %.1f ms (%.0f per second), "
                "the last handled after %.1f ms (%.0f per second)\n",
        count, sent * 1e3, static_cast<double>(count) / sent, done * 1e3, static_cast<double>(count) / done);
    return 0;
}
