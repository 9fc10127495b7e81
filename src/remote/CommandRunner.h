// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"
#include "remote/DatagramLink.h"
#include "remote/Failure.h"
#include "remote/PhoneLink.h"
#include "remote/RemoteCommandLine.h"
#include "remote/RemoteOutput.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessil {

// Runs commands, one at a time, on a connection that has been welcomed, and waits for their answers, which
// RemoteOutput writes out. Shared by
// a single command and a shell session: in a session, messages that need no answer are only written out, and
// finish() makes sure the computer has handled everything before the connection closes; a single command
// makes sure of it itself.
class CommandRunner {
public:
    using Done = std::function<void(std::optional<Failure>)>;

    CommandRunner(PhoneLink& link, msg::Welcome welcome, RemoteIdentity& identity, std::chrono::milliseconds timeout,
        std::FILE* out, bool session);

    // Runs the command; done is called once, possibly before run returns. Only one command at a time.
    void run(const RemoteCommand& command, Done done);
    // Every message of the connection after welcome.
    void take(const Message& message);
    // Waits until the computer has handled every message sent so far.
    void finish(Done done);
    // Ends a command that watches (now-playing --watch).
    void stopWatching();

private:
    void sendAll(const RemoteCommand& command);
    void sendDatagram(const FastPacket& packet);
    void confirmDatagrams();
    void admitted();
    // Asks for the clipboard; the answer comes after everything sent before, since the computer handles a
    // session's messages in order.
    void roundTrip(std::function<void(const std::string&)> answered);
    void nowPlayingReported(const std::optional<NowPlaying>& track);
    void ping(const RemoteCommand& command);
    void sendPing();
    void pingAnswered(std::optional<double> milliseconds);
    void complete(std::optional<Failure> failure = std::nullopt);
    void arm(std::string what);
    DatagramLink* datagrams();

    PhoneLink& m_link;
    msg::Welcome m_welcome;
    RemoteIdentity& m_identity;
    std::chrono::milliseconds m_timeout;
    RemoteOutput m_output;
    bool m_session;
    bool m_admitted = false;
    bool m_unsynced = false;

    std::unique_ptr<DatagramLink> m_datagrams;
    std::optional<msg::Status> m_status;
    std::optional<msg::HostInfo> m_hostInfo;
    std::optional<msg::Apps> m_apps;

    // The command running, and what it waits for.
    Done m_done;
    QTimer m_timer;
    std::deque<std::function<void(const std::string&)>> m_clipboardAnswers;
    std::optional<std::string> m_iconFor;
    std::string m_iconFile;
    bool m_awaitingNowPlaying = false;
    bool m_watching = false;

    struct PingRun {
        std::int64_t count = 0;
        std::int64_t sent = 0;
        std::chrono::milliseconds interval { 0 };
        std::chrono::milliseconds wait { 1000 }; // for each answer
        bool summary = true; // a ping command, rather than the check behind a motion datagram
        std::optional<std::uint64_t> outstanding;
        QElapsedTimer clock;
        std::vector<double> times;
    };
    std::optional<PingRun> m_ping;
    bool m_datagramsUnconfirmed = false; // motion sent in a shell, not yet known to be handled
    QTimer m_pingTimer;
    QTimer m_pingPause;
};

} // namespace tessil
