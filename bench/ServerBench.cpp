// SPDX-License-Identifier: GPL-3.0-or-later
// The server end to end over loopback: reconnections per second of a known phone (connect, handshake,
// welcome, ready, then status, host info and the application list), memory per admitted idle session, and
// one broadcast of a fifty-entry application list to every admitted session. The phones run in a child
// process on blocking sockets, so that the memory and the event loop measured are the server's alone.
// bench/server.sh puts the reconnection rate beside `openssl s_time -new` against `openssl s_server`.
//
//     bench_server [sessions [reconnections]]
#include "core/crypto/FrameOpener.h"
#include "core/crypto/FrameSealer.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/SecureSession.h"
#include "core/wire/Wire.h"
#include "server/TessilServer.h"

#include "FakeServerParts.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tessil;
using Clock = std::chrono::steady_clock;

// Both sides must hold the same pair: runPhones connects with it, and main stores the id and the
// key with the server's fakes before the server starts.
struct KnownPhone {
    std::string id;
    SymmetricKey longTerm;
};

// _Exit runs no exit handlers or static destructors, so neither process tears down state it shares
// through the fork. It does not flush stdout either.
[[noreturn]] void die(const std::string& why)
{
    std::fprintf(stderr, "bench_server: %s: %s\n", why.c_str(), std::strerror(errno));
    std::_Exit(1);
}

// send may take only part of the bytes, so the view shrinks until it is empty. MSG_NOSIGNAL turns
// a closed connection into an error that reaches die instead of a SIGPIPE.
void writeAll(int fd, ByteView bytes)
{
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            die("send");
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
}

// The value crosses the pipe as its raw bytes with no type tag, so T must be trivially copyable
// and the reader must ask for a type of the same size.
template <class T> void writeValue(int fd, const T& value)
{
    if (::write(fd, &value, sizeof value) != sizeof value)
        die("pipe write");
}

template <class T> T readValue(int fd)
{
    T value;
    if (::read(fd, &value, sizeof value) != sizeof value)
        die("pipe read");
    return value;
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    // The second field of statm is the resident set in pages: 2560 pages of 4096 bytes give 10
    // MiB.
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The phone's side of one connection, on a blocking socket.
class Phone {
public:
    // Returns only once the first application list has arrived, so constructing a Phone is one
    // complete reconnection and leaves an admitted session.
    Phone(std::uint16_t port, const KnownPhone& known)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            die("socket");
        // Without this, small handshake messages could be held back until earlier ones are
        // acknowledged, and that wait would count in the reconnection rate.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            die("connect");

        auto key = X25519KeyPair::generate();
        const Bytes pub(key->publicKey().begin(), key->publicKey().end());
        // The hello carries only the commitment; the public key itself follows in the reveal,
        // after the server has sent its own.
        const auto commit = SecureSession::commitment(pub);
        writeAll(m_fd,
            *Handshake(hs::Hello { .version = 3,
                           .deviceID = known.id,
                           .deviceName = "Bench",
                           .commit = Bytes(commit.begin(), commit.end()) })
                 .line());
        auto record = Handshake::fromLine(readLine());
        if (!record || !record->as<hs::ServerHello>())
            die("no serverHello");
        const auto& hello = *record->as<hs::ServerHello>();
        // First the own pair and the other side's public key, then the phone's and the host's
        // public keys in that order, whichever side calls.
        auto keys = SecureSession::deriveKeys(*key, hello.pub, pub, hello.pub, known.id, hello.macID, known.longTerm);
        if (!keys)
            die("key derivation");
        // The directions mirror the server's. Both must be set before the first next(), which
        // opens frames through m_opener.
        m_sealer.emplace(keys->phoneToHost);
        m_opener.emplace(keys->hostToPhone, 1 << 20);
        // The reveal is the last plain line; everything after it, in both directions, travels in
        // sealed frames.
        writeAll(m_fd, *Handshake(hs::Reveal { .pub = pub, .hasKey = true }).line());
        if (!std::holds_alternative<msg::Welcome>(next()))
            die("no welcome");
        writeAll(m_fd, *m_sealer->seal(*Wire::encode(msg::Ready {})));
        awaitApps();
    }
    ~Phone() { ::close(m_fd); }
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // Drops messages of other kinds on the way, such as the status and host info that precede the
    // first list.
    void awaitApps()
    {
        while (!std::holds_alternative<msg::Apps>(next())) { }
    }

private:
    Bytes readLine()
    {
        std::uint8_t buffer[4096];
        for (;;) {
            auto newline = std::find(m_unread.begin(), m_unread.end(), '\n');
            if (newline != m_unread.end()) {
                Bytes line(m_unread.begin(), newline);
                // Bytes behind the newline stay in m_unread: they may already be sealed frames,
                // and next() hands them to the opener before it reads the socket again.
                m_unread.erase(m_unread.begin(), newline + 1);
                return line;
            }
            const auto count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0)
                die("connection closed in the handshake");
            m_unread.insert(m_unread.end(), buffer, buffer + count);
        }
    }

    Message next()
    {
        std::uint8_t buffer[65536];
        // The exchange empties m_unread, so the same bytes are not given to the opener twice.
        if (!m_unread.empty())
            take(std::exchange(m_unread, {}));
        // One read may complete no frame or several, hence the loop here and the queue behind it.
        while (m_messages.empty()) {
            const auto count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0)
                die("connection closed");
            take(ByteView(buffer, static_cast<std::size_t>(count)));
        }
        Message message = std::move(m_messages.front());
        m_messages.pop_front();
        return message;
    }

    void take(ByteView bytes)
    {
        auto plaintexts = m_opener->append(bytes);
        if (!plaintexts)
            die("a frame did not open");
        for (const auto& plaintext : *plaintexts)
            m_messages.push_back(*Wire::decode(plaintext));
    }

    int m_fd = -1;
    // Bytes read behind the serverHello line.
    Bytes m_unread;
    // Optional because the keys exist only midway through the constructor.
    std::optional<FrameSealer> m_sealer;
    std::optional<FrameOpener> m_opener;
    std::deque<Message> m_messages;
};

// Sent by the phones' process, one byte each. The server's process answers the first two, and the
// phones wait for that answer; finished gets none.
enum Step : char {
    warmedUp = 'W',
    sessionsOpen = 'S',
    finished = 'D',
};

// One paired phone, connected as many times at once as there are sessions: what a session costs does not
// depend on which phone it is.
void runPhones(int toServer, int fromServer, const KnownPhone& phone, std::size_t sessions, std::size_t reconnections)
{
    const auto port = readValue<std::uint16_t>(fromServer);
    // Each of these connections closes before the next opens. They make the server's one-time
    // allocations happen before the baseline is taken.
    for (int round = 0; round < 20; ++round)
        Phone warmUp(port, phone);
    writeValue(toServer, warmedUp);
    // Waits until the baseline has been read; a session opened earlier would be counted in it.
    readValue<char>(fromServer);

    std::vector<std::unique_ptr<Phone>> open;
    for (std::size_t index = 0; index < sessions; ++index)
        open.push_back(std::make_unique<Phone>(port, phone));
    writeValue(toServer, sessionsOpen);
    // The server's process sends its own steady_clock reading, which is comparable here because
    // both processes run on one machine's monotonic clock.
    const auto broadcastStart = Clock::time_point(Clock::duration(readValue<Clock::rep>(fromServer)));
    // The sessions are read one after another, so the time ends when the last list has been taken,
    // and it includes the server's own call.
    for (auto& session : open)
        session->awaitApps();
    const auto delivered = Clock::now() - broadcastStart;
    std::printf("apps broadcast of 50 entries to %zu sessions: all received after %.2f ms\n", open.size(),
        std::chrono::duration<double, std::milli>(delivered).count());
    // Closes the idle sessions, so that they are not held open during the reconnections.
    open.clear();

    const auto start = Clock::now();
    for (std::size_t round = 0; round < reconnections; ++round)
        Phone again(port, phone);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("reconnections of a known phone: %zu in %.2f s, %.0f per second\n", reconnections, seconds,
        static_cast<double>(reconnections) / seconds);
    // The child leaves through _Exit, which would drop whatever printf still buffers.
    std::fflush(stdout);
    writeValue(toServer, finished);
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t sessions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const std::size_t reconnections = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3000;

    std::array<std::uint8_t, SymmetricKey::size> keyBytes;
    keyBytes.fill(0x42);
    const KnownPhone phone { "bench-phone", SymmetricKey(keyBytes) };

    int toServer[2];
    int toPhones[2];
    if (::pipe(toServer) != 0 || ::pipe(toPhones) != 0)
        die("pipe");
    // Forked before any Qt object exists, so the child inherits no event loop or server, and its
    // phones' memory stays out of the server's figure.
    const pid_t child = ::fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        runPhones(toServer[1], toPhones[0], phone, sessions, reconnections);
        std::_Exit(0);
    }

    QCoreApplication application(argc, argv);
    FakeServerParts fakes;
    fakes.defaults.setValue(TessilServer::phonesKey, { { phone.id, "Bench" } });
    fakes.keyStore.set(phone.longTerm.bytes(), TessilServer::keyService, phone.id);
    auto& apps = fakes.apps;
    for (int index = 0; index < 50; ++index)
        apps.apps.push_back(
            { "org.example.Application" + std::to_string(index), "Application " + std::to_string(index), index == 0 });
    const msg::HostInfo host { .mac = "02:00:00:00:00:01", .ipv4 = { "192.0.2.7" } };

    TessilServer server(fakes.parts([&] { return host; }), { .hostName = "Bench", .address = QHostAddress::LocalHost });
    server.start();
    if (!server.listening())
        die("listen");
    // The child blocks on this value, so no phone connects before the server listens.
    writeValue(toPhones[1], server.port());

    std::size_t baseline = 0;
    // The pipe is read only when a step has arrived; a blocking read would stop the event loop
    // that serves the phones.
    QSocketNotifier steps(toServer[0], QSocketNotifier::Read);
    QObject::connect(&steps, &QSocketNotifier::activated, [&] {
        switch (readValue<char>(toServer[0])) {
        case warmedUp:
            baseline = residentBytes();
            writeValue(toPhones[1], 'k');
            break;
        case sessionsOpen: {
            // Converted before subtracting, since an unsigned difference would wrap if memory had
            // shrunk. Growth of 30 MiB over 1000 sessions prints as 30.7 KiB.
            const double perSession = (static_cast<double>(residentBytes()) - static_cast<double>(baseline))
                / static_cast<double>(sessions);
            std::printf("memory per admitted idle session (%zu sessions): %.1f KiB\n", sessions, perSession / 1024);
            // Another application comes to the front: a list that differs from the one the phones hold.
            apps.apps[0].active = false;
            apps.apps[1].active = true;
            const auto start = Clock::now();
            apps.change();
            const auto call = Clock::now() - start;
            // Sent after the call returns, but holding the time from before it, so the phones'
            // figure covers the whole broadcast.
            writeValue(toPhones[1], start.time_since_epoch().count());
            std::printf("apps broadcast of 50 entries to %zu sessions: %.2f ms in the server's call\n", sessions,
                std::chrono::duration<double, std::milli>(call).count());
            std::fflush(stdout);
            break;
        }
        case finished:
            QCoreApplication::quit();
            break;
        default:
            die("unknown step");
        }
    });
    QCoreApplication::exec();
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's exit code becomes the program's; a child ended by a signal counts as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
