// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "remote/CommandRunner.h"
#include "remote/Failure.h"
#include "remote/PeekCommand.h"
#include "remote/PhoneLink.h"
#include "remote/RemoteCommandLine.h"
#include "remote/RemoteIdentity.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tessil {

class TerminationSignals;

// tessil-remote from its arguments to its exit status: one command, or a shell session, on one connection.
// Needs a QCoreApplication; runs its own event loop until the work is done.
class RemoteProgram {
public:
    RemoteProgram(RemoteIdentity& identity, std::FILE* out, std::FILE* err, int input = 0);
    ~RemoteProgram();

    int run(std::span<const std::string> arguments);

private:
    int discover(const RemoteCommand& command);
    int wake(const RemoteCommand& command);
    void connect(const ConnectionOptions& connection);
    void welcomed(const msg::Welcome& welcome);
    void linkFailed(const Failure& failure);
    void signalled(int signal);
    void startPeek(const PeekRequest& request);
    void commandDone(std::optional<Failure> failure);
    // Reports the failure if there is one, closes the connection and ends the program with its status.
    void closeAndEnd(const std::optional<Failure>& failure);
    void readInput();
    void pump();
    void runLine(const std::string& line);
    void end(ExitCode code);
    void report(const Failure& failure);

    RemoteIdentity& m_identity;
    std::FILE* m_out;
    std::FILE* m_err;
    int m_input;

    Invocation m_invocation;
    std::chrono::milliseconds m_timeout { 10000 };
    QEventLoop m_loop;
    std::optional<int> m_exit;
    std::unique_ptr<PhoneLink> m_link;
    std::unique_ptr<CommandRunner> m_runner;
    std::unique_ptr<PeekCommand> m_peek;
    std::unique_ptr<TerminationSignals> m_signals;
    QTimer m_connectTimer;

    // The shell session.
    std::unique_ptr<QSocketNotifier> m_inputNotifier;
    std::string m_pendingInput;
    std::deque<std::string> m_lines;
    bool m_inputEnded = false;
    bool m_busy = false;
    bool m_pumping = false;
    bool m_finishing = false;
};

} // namespace tessil
