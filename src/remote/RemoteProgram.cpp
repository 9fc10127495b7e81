// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteProgram.h"

#include "core/wire/WakeOnLAN.h"
#include "platform/hostname/HostName.h"
#include "remote/Discovery.h"
#include "terminal/TerminalText.h"
#include "terminal/TerminationSignals.h"

#include <nlohmann/json.hpp>

#include <QHostAddress>
#include <QUdpSocket>

#include <csignal>
#include <unistd.h>

namespace tessil {

namespace {
    // How long a pairing waits for the person at the computer, unless told otherwise: a little longer than
    // the computer itself waits, so its own answer is the one seen.
    constexpr std::chrono::seconds pairingWait { 130 };

    // Callers pass names the other computer sent, so the name goes through terminalSafeText before
    // it is set between the quotes.
    std::string quoted(const std::string& name)
    {
        return "“" + terminalSafeText(name) + "”";
    }

    // Nothing is rounded away: 10000 reads "10 s", while 1500, not a whole number of seconds,
    // reads "1500 ms".
    std::string inSeconds(std::chrono::milliseconds duration)
    {
        auto count = duration.count();
        return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
    }
} // namespace

RemoteProgram::RemoteProgram(RemoteIdentity& identity, std::FILE* out, std::FILE* err, int input)
    : m_identity(identity)
    , m_out(out)
    , m_err(err)
    , m_input(input)
{
    // A connection gets one deadline; without this the timer would start over each time it ran
    // out.
    m_connectTimer.setSingleShot(true);
}

// Defined here because the header only declares TerminationSignals, and destroying m_signals needs
// the complete type.
RemoteProgram::~RemoteProgram() = default;

// Usage errors, help, version, discover and wake return their status directly. Everything else
// goes through connect() and the event loop, and its status comes back in m_exit.
int RemoteProgram::run(std::span<const std::string> arguments)
{
    auto invocation = parseInvocation(arguments);
    if (!invocation) {
        std::fprintf(m_err, "tessil-remote: %s (try --help)\n", invocation.error().c_str());
        return static_cast<int>(ExitCode::usage);
    }
    if (invocation->help) {
        std::fputs(remoteUsageText().c_str(), m_out);
        return 0;
    }
    if (invocation->version) {
        std::fputs("tessil-remote " TESSIL_VERSION "\n", m_out);
        return 0;
    }
    // Kept as a member because the callbacks that run later, from the event loop, still ask which
    // command this is.
    m_invocation = std::move(*invocation);
    const RemoteCommand& command = m_invocation.command;
    if (command.kind == CommandKind::discover)
        return discover(command);
    if (command.kind == CommandKind::wake)
        return wake(command);

    m_timeout = m_invocation.connection.timeout.value_or(std::chrono::seconds(10));
    // In place before connecting, so a signal during the lookup or the handshake is already
    // covered. If installing fails the run goes on without it.
    auto installed = TerminationSignals::install([this](int signal) { signalled(signal); });
    if (installed)
        m_signals = std::move(*installed);
    connect(m_invocation.connection);
    // connect() may already have ended the run, for example after a failed lookup. A quit() before
    // exec() has no effect, so entering the loop then would wait for nothing.
    if (!m_exit)
        m_loop.exec();
    std::fflush(m_out);
    return m_exit.value_or(static_cast<int>(ExitCode::failure));
}

// With --json an empty result is still printed, as []; as text it prints no line at all. Both exit
// with 0.
int RemoteProgram::discover(const RemoteCommand& command)
{
    auto hosts = discoverHosts(command.wait);
    if (!hosts) {
        report(hosts.error());
        return static_cast<int>(hosts.error().code);
    }
    if (command.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& host : *hosts)
            list.push_back({ { "name", host.name }, { "address", host.address }, { "port", host.port } });
        // A name with malformed UTF-8 would make dump() throw by default; with replace the bad
        // bytes become replacement characters. The indent of -1 keeps the array on one line.
        std::fprintf(m_out, "%s\n", list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        for (const auto& host : *hosts)
            std::fprintf(
                m_out, "%s\t%s\t%u\n", terminalSafeText(host.name).c_str(), host.address.c_str(), unsigned(host.port));
    }
    return 0;
}

// Returns its status instead of calling end(), because runLine() uses it too, in a session that
// has to go on afterwards.
int RemoteProgram::wake(const RemoteCommand& command)
{
    auto packet = WakeOnLAN::magicPacket(command.mac);
    if (!packet) {
        std::fprintf(m_err, "tessil-remote: '%s' is not a hardware address such as 00:11:22:33:44:55 (try --help)\n",
            command.mac.c_str());
        return static_cast<int>(ExitCode::usage);
    }
    QHostAddress address;
    // setAddress() only parses a literal address and looks up no names, so a host name is refused
    // here as a usage error.
    if (!address.setAddress(QString::fromStdString(command.address))) {
        std::fprintf(
            m_err, "tessil-remote: --address needs an IP address, not '%s' (try --help)\n", command.address.c_str());
        return static_cast<int>(ExitCode::usage);
    }
    std::fprintf(m_out, "Magic packet for %s to %s:%u\n", command.mac.c_str(), command.address.c_str(),
        unsigned(command.wakePort));
    // Flushed so that this line comes out ahead of an error written to m_err below.
    std::fflush(m_out);
    QUdpSocket socket;
    socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    const auto sent = socket.writeDatagram(
        reinterpret_cast<const char*>(packet->data()), static_cast<qint64>(packet->size()), address, command.wakePort);
    // writeDatagram() returns -1 when it fails, which differs from the packet's size just as a
    // short count would.
    if (sent != static_cast<qint64>(packet->size())) {
        std::fprintf(
            m_err, "tessil-remote: cannot send the magic packet: %s\n", socket.errorString().toStdString().c_str());
        return static_cast<int>(ExitCode::failure);
    }
    return 0;
}

// Only starts the link; the rest happens in the callbacks. A failure before that reports, calls
// end() and returns, which run() notices by m_exit.
void RemoteProgram::connect(const ConnectionOptions& connection)
{
    const bool pairing = m_invocation.command.kind == CommandKind::pair;
    auto deviceID = m_identity.deviceID();
    if (!deviceID) {
        report(Failure { ExitCode::failure, deviceID.error() });
        end(ExitCode::failure);
        return;
    }
    QString host;
    std::uint16_t port = 0;
    if (connection.to) {
        // m_connectTimer starts only after this returns, so time spent on the lookup is not taken
        // from the wait for the link.
        auto found = resolveHost(*connection.to, m_timeout);
        if (!found) {
            report(found.error());
            end(found.error().code);
            return;
        }
        host = QString::fromStdString(found->address);
        port = found->port;
    } else {
        // Without a name to resolve, the invocation must carry both host and port: neither is
        // checked before it is dereferenced.
        host = QString::fromStdString(*connection.host);
        port = *connection.port;
    }
    std::string deviceName = connection.deviceName ? *connection.deviceName : "tessil-remote on " + localHostName();

    PhoneLink::Callbacks callbacks;
    callbacks.pairingCode = [this](const std::string& code) {
        // Split after the third character, so 123456 is shown as "123 456". Flushed because the
        // person needs it while the program keeps waiting.
        std::fprintf(m_out, "Code %s %s\n", code.substr(0, 3).c_str(), code.substr(3).c_str());
        std::fflush(m_out);
    };
    callbacks.pairingPending = [this] {
        const auto& hello = m_link->serverHello();
        std::fprintf(m_err, "tessil-remote: compare the code with the one %s shows, and answer there\n",
            quoted(hello ? hello->macName : "the computer").c_str());
        std::fflush(m_err);
    };
    callbacks.welcomed = [this](const msg::Welcome& welcome) { welcomed(welcome); };
    // Both are null until welcomed() creates them, so earlier messages are dropped. In a shell
    // both can exist and each gets the message; a finished peek stays until the next one replaces
    // it.
    callbacks.message = [this](const Message& message) {
        if (m_runner)
            m_runner->take(message);
        if (m_peek)
            m_peek->take(message);
    };
    callbacks.videoPacket = [this](ByteView bytes) {
        if (m_peek)
            m_peek->packet(bytes);
    };
    callbacks.failed = [this](const Failure& failure) { linkFailed(failure); };
    m_link = std::make_unique<PhoneLink>(m_identity, *deviceID, std::move(deviceName),
        pairing ? PhoneLink::Mode::pair : PhoneLink::Mode::reconnect, std::move(callbacks));

    // A given timeout holds for either case. Without one, pairing waits 130 s for a person to
    // answer, and any other command 10 s.
    const auto wait = pairing ? connection.timeout.value_or(pairingWait) : m_timeout;
    QObject::connect(&m_connectTimer, &QTimer::timeout, [this, pairing, wait] {
        // Read before close(). With keys the message says that the pairing went unanswered,
        // without them that the computer did.
        const bool asked = pairing && m_link->keys().has_value();
        m_link->close();
        report(Failure { ExitCode::timeout,
            asked ? "the pairing was not answered within " + inSeconds(wait)
                  : "no answer from the computer within " + inSeconds(wait) });
        end(ExitCode::timeout);
    });
    // Started before connectTo(), so a failure that comes straight away finds the timer running
    // and linkFailed() can stop it.
    m_connectTimer.start(wait);
    m_link->connectTo(host, port);
}

void RemoteProgram::welcomed(const msg::Welcome& welcome)
{
    // Left running, it would close a working connection once the wait was over.
    m_connectTimer.stop();
    if (m_invocation.command.kind == CommandKind::pair) {
        std::fprintf(m_out, "Paired with %s.\n", quoted(welcome.macName).c_str());
        m_link->close();
        end(ExitCode::success);
        return;
    }
    if (m_invocation.command.kind == CommandKind::peek) {
        startPeek(m_invocation.command.peek);
        return;
    }
    const bool shell = m_invocation.command.kind == CommandKind::shell;
    m_runner = std::make_unique<CommandRunner>(*m_link, welcome, m_identity, m_timeout, m_out, shell);
    if (!shell) {
        m_busy = true;
        m_runner->run(
            m_invocation.command, [this](std::optional<Failure> failure) { commandDone(std::move(failure)); });
        return;
    }
    // A session is admitted at once, so what the computer tells an admitted phone is there for the first line.
    RemoteCommand ready;
    ready.kind = CommandKind::send;
    ready.messages.push_back(msg::Ready {});
    // The outcome is dropped and m_busy stays false: no "ok" is printed for a line nobody typed,
    // and the first typed one is not held back.
    m_runner->run(ready, [](std::optional<Failure>) {});
    // Input is read only from here on; what was written earlier waits in the descriptor until the
    // session exists.
    m_inputNotifier = std::make_unique<QSocketNotifier>(m_input, QSocketNotifier::Read);
    QObject::connect(m_inputNotifier.get(), &QSocketNotifier::activated, [this] { readInput(); });
}

// Serves both the single command and a shell line. m_peek is set before start(), so the callbacks
// of the link find it when answers arrive.
void RemoteProgram::startPeek(const PeekRequest& request)
{
    m_peek = std::make_unique<PeekCommand>(*m_link, request, m_timeout, m_out,
        [this](std::optional<Failure> failure) { commandDone(std::move(failure)); });
    m_peek->start();
}

// A single command ends the program with its result. In a shell a failure is only printed as that
// line's answer, and the next line follows.
void RemoteProgram::commandDone(std::optional<Failure> failure)
{
    if (m_invocation.command.kind != CommandKind::shell) {
        m_busy = false;
        closeAndEnd(failure);
        return;
    }
    if (failure)
        std::fprintf(m_out, "error: %s\n", terminalSafeText(failure->text).c_str());
    else
        std::fputs("ok\n", m_out);
    std::fflush(m_out);
    // Cleared before pump(), whose loop does not run while a command is busy.
    m_busy = false;
    pump();
}

void RemoteProgram::closeAndEnd(const std::optional<Failure>& failure)
{
    if (failure)
        report(*failure);
    m_link->close();
    end(failure ? failure->code : ExitCode::success);
}

// Each activation does one read. Bytes gather in m_pendingInput until a newline completes them, so
// a line may arrive in several pieces.
void RemoteProgram::readInput()
{
    char buffer[65536];
    const ssize_t count = ::read(m_input, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // End of input and a read error are treated alike. The notifier has to be switched off, as a
    // descriptor at its end stays readable and would activate it endlessly.
    if (count <= 0) {
        m_inputEnded = true;
        m_inputNotifier->setEnabled(false);
        // A last line without a newline still counts.
        if (!m_pendingInput.empty())
            m_lines.push_back(std::exchange(m_pendingInput, {}));
    } else {
        m_pendingInput.append(buffer, static_cast<std::size_t>(count));
        std::size_t start = 0;
        for (std::size_t newline; (newline = m_pendingInput.find('\n', start)) != std::string::npos;
             start = newline + 1)
            m_lines.push_back(m_pendingInput.substr(start, newline - start));
        // After "a\nb\nc" the lines "a" and "b" are queued, start is 4, and "c" stays for the next
        // read.
        m_pendingInput.erase(0, start);
    }
    pump();
}

void RemoteProgram::pump()
{
    // A command that finishes inside runLine() comes back here through commandDone(). That inner
    // call returns at once and the outer loop takes the next line, so the stack does not grow with
    // the queue.
    if (m_pumping || m_exit)
        return;
    m_pumping = true;
    while (!m_busy && !m_lines.empty() && !m_exit) {
        std::string line = std::move(m_lines.front());
        m_lines.pop_front();
        runLine(line);
    }
    m_pumping = false;
    // m_finishing lets this happen once, though pump() may be called again. The exit status comes
    // from what finish() hands over; failures already printed for single lines do not set it.
    if (!m_busy && m_lines.empty() && m_inputEnded && !m_finishing && !m_exit) {
        // Everything written must have been handled before the connection goes.
        m_finishing = true;
        m_runner->finish([this](std::optional<Failure> failure) { closeAndEnd(failure); });
    }
}

// Either answers the line here and leaves m_busy false, so pump() goes on, or sets m_busy until
// commandDone(). Errors never end the session.
void RemoteProgram::runLine(const std::string& line)
{
    auto parsed = parseShellLine(line);
    if (!parsed) {
        std::fprintf(m_out, "error: %s\n", parsed.error().c_str());
        std::fflush(m_out);
        return;
    }
    // A line that parses to no command gets no answer, not even "ok".
    if (!*parsed)
        return;
    RemoteCommand& command = **parsed;
    if (command.kind == CommandKind::wake) {
        int status = wake(command);
        std::fputs(status == 0 ? "ok\n" : "error: the magic packet was not sent\n", m_out);
        std::fflush(m_out);
        return;
    }
    if (command.watch) {
        std::fputs("error: now-playing --watch is not available in a shell session\n", m_out);
        std::fflush(m_out);
        return;
    }
    if (command.kind == CommandKind::peek) {
        if (command.peek.view) {
            std::fputs("error: peek --view is not available in a shell session\n", m_out);
            std::fflush(m_out);
            return;
        }
        m_busy = true;
        startPeek(command.peek);
        return;
    }
    // Set before run(): if the callback came before run() returned, setting it afterwards would
    // undo what commandDone() cleared, and the session would stall.
    m_busy = true;
    m_runner->run(command, [this](std::optional<Failure> failure) { commandDone(std::move(failure)); });
}

// In a shell the failure also goes to m_out, where the answers to the lines are read, and not just
// to m_err.
void RemoteProgram::linkFailed(const Failure& failure)
{
    m_connectTimer.stop();
    if (m_invocation.command.kind == CommandKind::shell && m_runner) {
        std::fprintf(m_out, "error: %s\n", terminalSafeText(failure.text).c_str());
        std::fflush(m_out);
    }
    report(failure);
    end(failure.code);
}

void RemoteProgram::signalled(int signal)
{
    if (m_exit)
        return;
    // Before the welcome m_peek is null, so an interrupt while connecting takes the plain exit
    // below. In a shell the kind differs, and an interrupt during a peek ends the whole session.
    if (signal == SIGINT && m_peek && m_invocation.command.kind == CommandKind::peek) {
        // So does a peek: it is turned off and summed up.
        m_peek->stop();
        return;
    }
    if (signal == SIGINT && m_runner && m_invocation.command.watch) {
        // Watching ends when the person stops it: that is its normal end.
        m_runner->stopWatching();
        return;
    }
    if (m_link)
        m_link->close();
    // The shell convention for a death by signal: SIGINT, 2, gives 130 and SIGTERM, 15, gives 143.
    m_exit = 128 + signal;
    m_loop.quit();
}

void RemoteProgram::report(const Failure& failure)
{
    std::fprintf(m_err, "tessil-remote: %s\n", terminalSafeText(failure.text).c_str());
    std::fflush(m_err);
}

// The first status stays, so a failure that follows the closing of the link cannot replace it.
// Dropping the notifier stops further input from being read.
void RemoteProgram::end(ExitCode code)
{
    if (m_exit)
        return;
    m_exit = static_cast<int>(code);
    m_inputNotifier.reset();
    m_loop.quit();
}

} // namespace tessil
