// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace tessil {

// A line of a tessil-remote's output; empty when none came within 30 seconds.
inline QByteArray readRemoteLine(QProcess& remote)
{
    while (!remote.canReadLine()) {
        if (!remote.waitForReadyRead(30000))
            return {};
    }
    return remote.readLine();
}

// Starts `tessil-remote ... shell` and waits until its session is connected and admitted, so that a clock started
// afterwards times only what is sent then; the clipboard then holds one line. False, with the reason on stderr,
// when the shell does not get there.
inline bool startRemoteShell(QProcess& remote, const QString& program, const QStringList& arguments)
{
    remote.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    remote.start(program, arguments);
    if (!remote.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return false;
    }
    remote.write("clipboard set burst\nclipboard get\n");
    for (const char* expected : { "ok\n", "burst\n", "ok\n" }) {
        if (readRemoteLine(remote) != expected) {
            std::fprintf(stderr, "the shell did not start\n");
            return false;
        }
    }
    return true;
}

} // namespace tessil
