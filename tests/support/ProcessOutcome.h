// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>

#include <string>

namespace tessil {

// How a program a test ran ended, and what it wrote.
struct Outcome {
    int status = -1; // -1: it did not end, or ended by a signal
    std::string out;
    std::string err;
};

// The outcome of a process that has ended.
inline Outcome outcomeOf(QProcess& process)
{
    return { .status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        .out = process.readAllStandardOutput().toStdString(),
        .err = process.readAllStandardError().toStdString() };
}

} // namespace tessil
