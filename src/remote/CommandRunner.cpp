// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/CommandRunner.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessil {

namespace {
    // Runs one remote command at a time over a welcomed connection and turns replies that arrive
    // later into one call of the stored callback. run() sends what a command needs and usually
    // arms a timeout, take() stores reports and hands replies to whoever waits for them, and
    // complete() ends the command. A clipboard request also serves as a fence, since its reply
    // comes behind everything sent earlier on the stream; a ping echo does the same for datagrams.
    // In a session both checks are put off until finish().
    std::string seconds(std::chrono::milliseconds duration)
    {
        auto count = duration.count();
        // 3000 gives "3 s", while 1500 gives "1500 ms", so no fraction is rounded away.
        return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
    }
} // namespace

CommandRunner::CommandRunner(PhoneLink& link, msg::Welcome welcome, RemoteIdentity& identity,
    std::chrono::milliseconds timeout, std::FILE* out, bool session)
    : m_link(link)
    , m_welcome(std::move(welcome))
    , m_identity(identity)
    , m_timeout(timeout)
    , m_output(out)
    , m_session(session)
{
    m_timer.setSingleShot(true);
    m_pingTimer.setSingleShot(true);
    m_pingPause.setSingleShot(true);
    // A ping whose wait runs out counts as one answered without a time, so the run goes on to its
    // next ping.
    QObject::connect(&m_pingTimer, &QTimer::timeout, [this] { pingAnswered(std::nullopt); });
    QObject::connect(&m_pingPause, &QTimer::timeout, [this] { sendPing(); });
}

// Starts the timeout of the current command; `what` names the missing answer in the failure text.
void CommandRunner::arm(std::string what)
{
    // The commands share this timer, so the handler of the previous one has to go first, or a
    // timeout would run both.
    QObject::disconnect(&m_timer, nullptr, nullptr, nullptr);
    // Waiting handlers are replaced by empty ones, not removed: take() pairs replies with handlers
    // by position, and a removed entry would hand a late reply to the next command's handler.
    QObject::connect(&m_timer, &QTimer::timeout, [this, what = std::move(what)] {
        // Answers that come late are taken by nobody.
        for (auto& answer : m_clipboardAnswers)
            answer = [](const std::string&) {};
        // With no app awaited, take() drops an icon that still arrives.
        m_iconFor.reset();
        m_awaitingNowPlaying = false;
        complete(Failure { ExitCode::timeout, "no " + what + " from the computer within " + seconds(m_timeout) });
    });
    m_timer.start(m_timeout);
}

// Ends the running command. m_done is emptied before it is called, so the callback may start the
// next command, and a further complete() without a new command calls nothing.
void CommandRunner::complete(std::optional<Failure> failure)
{
    // Stopped before the callback, which may arm the timer again for the next command.
    m_timer.stop();
    if (auto done = std::exchange(m_done, nullptr))
        done(std::move(failure));
}

// Sends Ready only when nothing else has gone out on the stream yet; the other senders set
// m_admitted themselves because their message does the same job.
void CommandRunner::admitted()
{
    // The first message admits a known phone: status, hostInfo and apps come before its effect.
    if (!m_admitted) {
        m_admitted = true;
        m_link.send(msg::Ready {});
    }
}

// Callers send their own messages first and call this last, so that the reply proves those were
// handled.
void CommandRunner::roundTrip(std::function<void(const std::string&)> answered)
{
    m_link.send(msg::ClipboardRequest {});
    m_admitted = true;
    m_unsynced = false;
    // Handlers stand in the order of their requests, which is how take() finds the right one.
    m_clipboardAnswers.push_back(std::move(answered));
}

// Confirms in up to two passes. After a shell sent motion and then a key, the first pass clears
// the datagram flag and pings, and the second finds m_unsynced set and makes a round trip before
// done is called.
void CommandRunner::finish(Done done)
{
    if (m_datagramsUnconfirmed) {
        // Datagrams and the stream travel apart: the motion is confirmed first, then the stream.
        m_datagramsUnconfirmed = false;
        // Parked in m_done so that the complete() at the end of the ping run leads back into
        // finish().
        m_done = [this, done = std::move(done)](std::optional<Failure> failure) mutable {
            if (failure)
                done(std::move(failure));
            else
                finish(std::move(done));
        };
        confirmDatagrams();
        return;
    }
    // Nothing is unconfirmed, so done is called before finish() returns.
    if (!m_unsynced) {
        done(std::nullopt);
        return;
    }
    m_done = std::move(done);
    arm("answer");
    roundTrip([this](const std::string&) { complete(); });
}

// Starts the command and leaves its end to complete(), which take(), a timer or a branch below
// calls. The previous command must have ended, since its callback would be overwritten here.
void CommandRunner::run(const RemoteCommand& command, Done done)
{
    m_done = std::move(done);
    switch (command.kind) {
    case CommandKind::send:
        if (command.datagram) {
            sendDatagram(*command.datagram);
            return;
        }
        sendAll(command);
        // A session does not wait for each command; m_unsynced makes finish() do the one round
        // trip later.
        if (m_session) {
            m_unsynced = true;
            complete();
            return;
        }
        arm("answer");
        roundTrip([this](const std::string&) { complete(); });
        return;
    case CommandKind::info:
    case CommandKind::apps:
        admitted();
        arm("answer");
        // Kind and json are copied because the reply comes after run() has returned, when the
        // command may be gone. By then take() has stored the reports that came before the reply.
        roundTrip([this, kind = command.kind, json = command.json](const std::string&) {
            if (kind == CommandKind::info)
                m_output.info(m_status, m_hostInfo, m_apps, json);
            else
                m_output.apps(m_apps, json);
            complete();
        });
        return;
    case CommandKind::clipboardGet:
        arm("clipboard");
        roundTrip([this](const std::string& text) {
            m_output.clipboard(text);
            complete();
        });
        return;
    case CommandKind::icon:
        // Remembered before the request goes out; take() compares the app of an arriving icon with
        // it and writes the file.
        m_iconFor = command.appID;
        m_iconFile = command.output;
        arm("icon for “" + command.appID + "”");
        m_link.send(msg::IconRequest { .appID = command.appID });
        m_admitted = true;
        return;
    case CommandKind::nowPlaying:
        // Either a track report or the clipboard reply ends the wait, and whichever comes first
        // clears this flag, so the other does not report again.
        m_awaitingNowPlaying = true;
        m_watching = command.watch;
        arm("now-playing report");
        m_link.send(msg::NowPlayingWatch { .value = true });
        // The computer reports the track at once when watching starts, but stays silent when nothing plays:
        // an answer behind the request with no report before it means nothing plays.
        roundTrip([this](const std::string&) {
            if (m_awaitingNowPlaying)
                nowPlayingReported(std::nullopt);
        });
        return;
    case CommandKind::ping:
        ping(command);
        return;
    case CommandKind::discover:
    case CommandKind::pair:
    case CommandKind::wake:
    case CommandKind::shell:
    case CommandKind::peek:
        // These kinds end at once with the usage status instead of waiting for an answer.
        complete(Failure { ExitCode::usage, command.word + " cannot run here" });
        return;
    }
}

void CommandRunner::sendAll(const RemoteCommand& command)
{
    for (const auto& message : command.messages)
        m_link.send(message);
    // An empty list has sent nothing, so a later admitted() must still send Ready.
    if (!command.messages.empty())
        m_admitted = true;
}

// Creates the link on first use and keeps it, so all later datagrams share one socket and one
// counter. Returns null as long as the connection has no keys or no server hello.
DatagramLink* CommandRunner::datagrams()
{
    if (!m_datagrams) {
        const auto& keys = m_link.keys();
        const auto& hello = m_link.serverHello();
        if (!keys || !hello)
            return nullptr;
        m_datagrams = std::make_unique<DatagramLink>(m_link.peerAddress(), m_welcome.udpPort, m_welcome.udpSID,
            keys->udpPhoneToHost, keys->udpHostToPhone, m_identity.counter(hello->macID));
        // Only the echo of the ping now waited for counts. If ping 7 timed out and 8 is out, a
        // late echo of 7 is ignored instead of being timed against the clock of 8.
        m_datagrams->onEcho = [this](std::uint64_t counter) {
            if (m_ping && m_ping->outstanding == counter) {
                // Nanoseconds to milliseconds: 2500000 becomes 2.5.
                const double elapsed = static_cast<double>(m_ping->clock.nsecsElapsed()) / 1e6;
                pingAnswered(elapsed);
            }
        };
    }
    return m_datagrams.get();
}

void CommandRunner::sendDatagram(const FastPacket& packet)
{
    if (m_welcome.udpPort == 0) {
        complete(Failure { ExitCode::failure, "the computer has no datagram port" });
        return;
    }
    // Admitted first, as a phone is: a session that never proves itself counts against the computer's limit
    // of pairing attempts.
    admitted();
    auto* link = datagrams();
    if (!link || !link->send(packet)) {
        complete(Failure { ExitCode::failure, "cannot send the datagram" });
        return;
    }
    // Motion in a session completes at once, and finish() later confirms all of it with a single
    // ping.
    if (m_session) {
        m_datagramsUnconfirmed = true;
        complete();
        return;
    }
    confirmDatagrams();
}

void CommandRunner::confirmDatagrams()
{
    // The computer handles one sender's datagrams in order: the echo of a ping sent behind the motion tells
    // that the motion was handled.
    m_ping.emplace();
    // One silent ping that may take the whole command timeout instead of the default 1000 ms.
    m_ping->count = 1;
    m_ping->summary = false;
    m_ping->wait = m_timeout;
    sendPing();
}

void CommandRunner::ping(const RemoteCommand& command)
{
    if (m_welcome.udpPort == 0) {
        complete(Failure { ExitCode::failure, "the computer has no datagram port" });
        return;
    }
    // Creates the link as well: sendPing() uses m_datagrams without checking it.
    if (!datagrams()) {
        complete(Failure { ExitCode::failure, "no datagram path" });
        return;
    }
    admitted();
    m_ping.emplace();
    m_ping->count = command.count;
    m_ping->interval = command.interval;
    sendPing();
}

// Sends the next ping of the run and starts its wait. The number in the packet is masked to stay
// non-negative in 16 bits: 32767 goes out as it is, 32768 as 0.
void CommandRunner::sendPing()
{
    if (!m_ping)
        return;
    PingRun& run = *m_ping;
    // The packet carries the number of the ping; the counter identifies the echo.
    FastPacket packet {
        .kind = FastPacket::Kind::ping, .dx = static_cast<std::int16_t>(run.sent & 0x7fff), .dy = 0, .sx = 0, .sy = 0
    };
    run.outstanding = m_datagrams->send(packet);
    // A ping that cannot be sent ends the whole run, however many were answered before.
    if (!run.outstanding) {
        m_ping.reset();
        complete(Failure { ExitCode::failure, "cannot send a ping" });
        return;
    }
    // Timed from the datagram on its way: taking a block of counters waits for the disk and another run's
    // lock, which is no part of the round trip. The echo is read by the event loop, never before this.
    run.clock.start();
    ++run.sent;
    m_pingTimer.start(run.wait);
}

// Closes one ping, with its time or with nothing after a timeout, then sends the next or ends the
// run.
void CommandRunner::pingAnswered(std::optional<double> milliseconds)
{
    if (!m_ping)
        return;
    m_pingTimer.stop();
    PingRun& run = *m_ping;
    // Without an outstanding counter, an echo that arrives during the pause is ignored.
    run.outstanding.reset();
    if (milliseconds)
        run.times.push_back(*milliseconds);
    if (run.sent < run.count) {
        if (run.interval.count() > 0)
            m_pingPause.start(run.interval);
        else
            sendPing();
        return;
    }
    // The run is moved out and m_ping cleared before complete(), whose callback may start another
    // run.
    PingRun finished = std::move(run);
    m_ping.reset();
    if (finished.summary)
        m_output.line(pingSummary(finished.sent, finished.times));
    // Only a run without a single answer fails: with three pings sent and one echoed, the command
    // succeeds.
    if (finished.times.empty()) {
        complete(Failure { ExitCode::timeout,
            finished.summary ? std::string("no ping was answered")
                             : "no answer to the datagrams within " + seconds(finished.wait) });
        return;
    }
    complete();
}

void CommandRunner::take(const Message& message)
{
    std::visit(
        [&](const auto& record) {
            using Case = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<Case, msg::Status>) {
                m_status = record;
            } else if constexpr (std::is_same_v<Case, msg::HostInfo>) {
                m_hostInfo = record;
            } else if constexpr (std::is_same_v<Case, msg::Apps>) {
                m_apps = record;
            } else if constexpr (std::is_same_v<Case, msg::Clipboard>) {
                // Clipboard text that no request waits for is dropped.
                if (m_clipboardAnswers.empty())
                    return;
                // Taken off the queue before the call, because the handler may complete the
                // command and let the next one queue its own.
                auto answer = std::move(m_clipboardAnswers.front());
                m_clipboardAnswers.pop_front();
                answer(record.value);
            } else if constexpr (std::is_same_v<Case, msg::Icon>) {
                // An empty m_iconFor equals no app, so icons for another app and icons after a
                // timeout both end here.
                if (m_iconFor != record.appID)
                    return;
                m_iconFor.reset();
                // QSaveFile replaces the target only on commit, so a failed write leaves an
                // existing file as it was.
                QSaveFile file(QString::fromStdString(m_iconFile));
                if (!file.open(QIODevice::WriteOnly)
                    || file.write(
                           reinterpret_cast<const char*>(record.png.data()), static_cast<qint64>(record.png.size()))
                        != static_cast<qint64>(record.png.size())
                    || !file.commit()) {
                    complete(Failure {
                        ExitCode::failure, "cannot write " + m_iconFile + ": " + file.errorString().toStdString() });
                    return;
                }
                complete();
            } else if constexpr (std::is_same_v<Case, msg::NowPlaying>) {
                // Reports that arrive after the command has ended are ignored.
                if (m_awaitingNowPlaying || m_watching)
                    nowPlayingReported(record.value);
            }
        },
        message);
}

void CommandRunner::nowPlayingReported(const std::optional<NowPlaying>& track)
{
    if (!m_output.nowPlaying(track) && m_watching) {
        // The reader went away (the other end of a pipe closed): nobody would ever see an update again.
        m_watching = false;
        m_awaitingNowPlaying = false;
        m_link.send(msg::NowPlayingWatch { .value = false });
        complete(Failure { ExitCode::failure, "cannot write to standard output" });
        return;
    }
    // A later update of a watch has been written out by now, and the command keeps running.
    if (!m_awaitingNowPlaying)
        return;
    m_awaitingNowPlaying = false;
    // The timeout covers only the first report; left running, it would end a watch in the middle.
    m_timer.stop();
    if (!m_watching) {
        m_link.send(msg::NowPlayingWatch { .value = false });
        complete();
    }
}

// Does nothing when no watch is on. Clearing m_awaitingNowPlaying keeps a clipboard reply still on
// its way from reporting after the end.
void CommandRunner::stopWatching()
{
    if (!m_watching)
        return;
    m_watching = false;
    m_awaitingNowPlaying = false;
    m_link.send(msg::NowPlayingWatch { .value = false });
    complete();
}

} // namespace tessil
