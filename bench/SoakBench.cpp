// SPDX-License-Identifier: GPL-3.0-or-later
// Ten admitted phones drive the server for a while (a move over TCP, a move as a datagram and a clipboard
// request, each phone ten times a second) while strangers flood it with handshakes (hello, then close) and with
// datagrams of unknown session ids. The server runs over the real input thread and datagram receiver (with a
// recording event service) and fakes of its other collaborators; the phones and the strangers run in a child
// process, so that the memory and descriptors measured are the server's alone. Prints the server's resident
// memory and open descriptors every ten seconds, then the phones' round trips (median, p99, slowest), their
// moves sent and applied, and the connections they lost.
//
//     bench_soak [seconds, default 600]
#include "CountingEvents.h"
#include "core/crypto/FastWire.h"
#include "core/crypto/FrameOpener.h"
#include "core/crypto/FrameSealer.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/SecureSession.h"
#include "core/wire/Wire.h"
#include "input/FastReceiver.h"
#include "input/ThreadedInputQueue.h"
#include "server/TessilServer.h"

#include "FakeServerParts.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessil;
using Clock = std::chrono::steady_clock;

constexpr int phoneCount = 10;

[[noreturn]] void die(const std::string& why)
{
    std::fprintf(stderr, "bench_soak: %s: %s\n", why.c_str(), std::strerror(errno));
    std::_Exit(1);
}

SymmetricKey keyOf(int phone)
{
    std::array<std::uint8_t, SymmetricKey::size> bytes;
    bytes.fill(std::uint8_t(0x40 + phone));
    return SymmetricKey(bytes);
}

std::string idOf(int phone)
{
    return "soak-phone-" + std::to_string(phone);
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// From 127.0.0.1 unless told another loopback address, as phones on a network each have their own.
int connectTo(std::uint16_t port, std::uint32_t from = INADDR_LOOPBACK)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in source = loopback(0);
    source.sin_addr.s_addr = htonl(from);
    const sockaddr_in address = loopback(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0
        || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, ByteView bytes)
{
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.subspan(std::size_t(sent));
    }
    return true;
}

// One admitted phone on a blocking socket; fails rather than dies, so that a lost connection is counted.
class Phone {
public:
    bool open(std::uint16_t port, int index)
    {
        m_fd = connectTo(port, INADDR_LOOPBACK + 10 + std::uint32_t(index));
        if (m_fd < 0)
            return false;
        auto key = X25519KeyPair::generate();
        const Bytes pub(key->publicKey().begin(), key->publicKey().end());
        const auto commit = SecureSession::commitment(pub);
        if (!writeAll(m_fd,
                *Handshake(hs::Hello { .version = 3,
                               .deviceID = idOf(index),
                               .deviceName = "Soak",
                               .commit = Bytes(commit.begin(), commit.end()) })
                     .line()))
            return false;
        auto line = readLine();
        if (!line)
            return false;
        auto record = Handshake::fromLine(*line);
        if (!record || !record->as<hs::ServerHello>())
            return false;
        const auto& hello = *record->as<hs::ServerHello>();
        auto keys = SecureSession::deriveKeys(*key, hello.pub, pub, hello.pub, idOf(index), hello.macID, keyOf(index));
        if (!keys)
            return false;
        m_udpKey = keys->udpPhoneToHost;
        m_sealer.emplace(keys->phoneToHost);
        m_opener.emplace(keys->hostToPhone, 1 << 20);
        if (!writeAll(m_fd, *Handshake(hs::Reveal { .pub = pub, .hasKey = true }).line()))
            return false;
        auto welcome = next();
        if (!welcome || !std::holds_alternative<msg::Welcome>(*welcome))
            return false;
        m_welcome = std::get<msg::Welcome>(*welcome);
        return send(msg::Ready {});
    }
    ~Phone()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool send(const Message& message) { return writeAll(m_fd, *m_sealer->seal(*Wire::encode(message))); }
    std::optional<Message> next()
    {
        std::uint8_t buffer[65536];
        while (m_messages.empty()) {
            if (!m_unread.empty()) {
                if (!take(std::exchange(m_unread, {})))
                    return std::nullopt;
                continue;
            }
            const auto count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0 || !take(ByteView(buffer, std::size_t(count))))
                return std::nullopt;
        }
        Message message = std::move(m_messages.front());
        m_messages.pop_front();
        return message;
    }
    Bytes datagram(std::uint64_t counter, std::int16_t dx) const
    {
        return FastWire::seal({ FastPacket::Kind::motion, dx, 0, 0, 0 }, m_welcome.udpSID, counter, m_udpKey);
    }
    std::uint16_t udpPort() const { return m_welcome.udpPort; }

private:
    std::optional<Bytes> readLine()
    {
        std::uint8_t buffer[4096];
        for (;;) {
            auto newline = std::find(m_unread.begin(), m_unread.end(), '\n');
            if (newline != m_unread.end()) {
                Bytes line(m_unread.begin(), newline);
                m_unread.erase(m_unread.begin(), newline + 1);
                return line;
            }
            const auto count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0)
                return std::nullopt;
            m_unread.insert(m_unread.end(), buffer, buffer + count);
        }
    }
    bool take(ByteView bytes)
    {
        auto plaintexts = m_opener->append(bytes);
        if (!plaintexts)
            return false;
        for (const auto& plaintext : *plaintexts) {
            if (auto message = Wire::decode(plaintext))
                m_messages.push_back(std::move(*message));
        }
        return true;
    }

    int m_fd = -1;
    Bytes m_unread;
    std::optional<FrameSealer> m_sealer;
    std::optional<FrameOpener> m_opener;
    std::deque<Message> m_messages;
    msg::Welcome m_welcome;
    SymmetricKey m_udpKey = keyOf(0);
};

struct Totals {
    std::mutex mutex;
    std::vector<double> roundTrips; // milliseconds
    std::atomic<std::uint64_t> movesSent = 0;
    std::atomic<int> lost = 0;
    std::atomic<int> notAdmitted = 0;
    // Phones that have opened their connection or failed to: the strangers start once all have.
    std::atomic<int> ready = 0;
    std::atomic<std::uint64_t> strangerHandshakes = 0;
    std::atomic<std::uint64_t> junkDatagrams = 0;
};

void drivePhone(std::uint16_t port, int index, Clock::time_point end, Totals& totals)
{
    Phone phone;
    const bool opened = phone.open(port, index);
    ++totals.ready;
    if (!opened) {
        ++totals.notAdmitted;
        return;
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(phone.udpPort());
    std::vector<double> mine;
    std::uint64_t counter = 0;
    for (auto due = Clock::now(); due < end; due += std::chrono::milliseconds(100)) {
        std::this_thread::sleep_until(due);
        const auto start = Clock::now();
        ++counter;
        const Bytes datagram = phone.datagram(counter, counter % 2 ? 8 : -8);
        ::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (!phone.send(msg::Move { .dx = counter % 2 ? -1.0 : 1.0, .dy = 0 })
            || !phone.send(msg::ClipboardRequest {})) {
            ++totals.lost;
            break;
        }
        totals.movesSent += 2;
        std::optional<Message> answer;
        while ((answer = phone.next()) && !std::holds_alternative<msg::Clipboard>(*answer)) { }
        if (!answer) {
            ++totals.lost;
            break;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(udp);
    std::lock_guard lock(totals.mutex);
    totals.roundTrips.insert(totals.roundTrips.end(), mine.begin(), mine.end());
}

// A stranger that says hello and goes, again and again, from thirteen addresses 127.0.1.x.
void awaitPhones(const Totals& totals)
{
    while (totals.ready < phoneCount)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void floodHandshakes(std::uint16_t port, Clock::time_point end, Totals& totals)
{
    awaitPhones(totals);
    auto key = X25519KeyPair::generate();
    const Bytes pub(key->publicKey().begin(), key->publicKey().end());
    const auto commit = SecureSession::commitment(pub);
    const Bytes hello = *Handshake(hs::Hello { .version = 3,
                                       .deviceID = "stranger",
                                       .deviceName = "Stranger",
                                       .commit = Bytes(commit.begin(), commit.end()) })
                             .line();
    for (std::uint32_t round = 0; Clock::now() < end; ++round) {
        const int fd = connectTo(port, (127u << 24 | 1u << 8) + 1 + round % 13);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        writeAll(fd, hello);
        std::uint8_t buffer[512];
        (void)::read(fd, buffer, sizeof buffer);
        ::close(fd);
        ++totals.strangerHandshakes;
    }
}

// Datagrams of a session id that no phone has, at about 20,000 a second.
void floodDatagrams(std::uint16_t port, Clock::time_point end, Totals& totals)
{
    awaitPhones(totals);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port);
    Bytes junk(FastWire::size, 0xee);
    for (auto due = Clock::now(); due < end; due += std::chrono::milliseconds(10)) {
        std::this_thread::sleep_until(due);
        for (int i = 0; i < 200; ++i) {
            junk.back() = std::uint8_t(i);
            ::sendto(udp, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        totals.junkDatagrams += 200;
    }
    ::close(udp);
}

void runPhones(std::uint16_t port, std::uint16_t udpPort, int seconds, int report)
{
    Totals totals;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int index = 0; index < phoneCount; ++index)
        threads.emplace_back([&, index] { drivePhone(port, index, end, totals); });
    threads.emplace_back([&] { floodHandshakes(port, end, totals); });
    threads.emplace_back([&] { floodHandshakes(port, end, totals); });
    threads.emplace_back([&] { floodDatagrams(udpPort, end, totals); });
    for (auto& thread : threads)
        thread.join();

    auto& trips = totals.roundTrips;
    std::sort(trips.begin(), trips.end());
    auto at = [&](double share) { return trips.empty() ? 0.0 : trips[std::size_t(share * double(trips.size() - 1))]; };
    std::printf("phones: %d, round trips (a move, a datagram, a clipboard request and its answer): %zu, median "
                "%.2f ms, p99 %.2f ms, slowest %.2f ms; not admitted: %d, connections lost: %d\n",
        phoneCount, trips.size(), at(0.5), at(0.99), trips.empty() ? 0.0 : trips.back(), totals.notAdmitted.load(),
        totals.lost.load());
    std::printf("strangers: %llu handshakes, %llu junk datagrams\n",
        static_cast<unsigned long long>(totals.strangerHandshakes.load()),
        static_cast<unsigned long long>(totals.junkDatagrams.load()));
    std::fflush(stdout);
    const std::uint64_t sent = totals.movesSent;
    if (::write(report, &sent, sizeof sent) != sizeof sent)
        die("report");
}

std::size_t residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    }
    return 0;
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    QCoreApplication application(argc, argv);

    std::atomic<std::uint64_t> applied = 0;
    ThreadedInputQueue input({
        .events = [&] { return std::make_unique<CountingEvents>(applied); },
        .actions = [](EventService&) { return std::make_unique<NoActions>(); },
    });
    FastReceiver datagrams(input, QHostAddress::LocalHost);
    FakeServerParts fakes;
    nlohmann::json phones = nlohmann::json::object();
    for (int index = 0; index < phoneCount; ++index) {
        phones[idOf(index)] = "Soak " + std::to_string(index);
        fakes.keyStore.set(keyOf(index).bytes(), TessilServer::keyService, idOf(index));
    }
    fakes.defaults.setValue(TessilServer::phonesKey, phones);
    fakes.clipboard.held = "a clipboard of a few words";
    const msg::HostInfo host { .mac = "02:00:00:00:00:01", .ipv4 = { "192.0.2.7" } };
    ServerParts parts = fakes.parts([&] { return host; });
    ServerParts real { parts.defaults, parts.keyStore, parts.panel, parts.advertiser, datagrams, input, parts.keyMaps,
        parts.nowPlaying, parts.screen, parts.apps, parts.clipboard, parts.trust, parts.hostInfo };
    TessilServer server(real, { .hostName = "Soak", .address = QHostAddress::LocalHost });
    server.start();
    if (!server.listening())
        die("listen");
    while (server.udpPort() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    int report[2];
    if (::pipe(report) != 0)
        die("pipe");
    const pid_t child = ::fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        ::close(report[0]);
        runPhones(server.port(), server.udpPort(), seconds, report[1]);
        std::_Exit(0);
    }
    ::close(report[1]);

    const auto start = Clock::now();
    QTimer sample;
    auto print = [&] {
        std::printf("%4.0f s: resident %zu KiB, descriptors %zu, phones connected %zu\n",
            std::chrono::duration<double>(Clock::now() - start).count(), residentKiB(), openDescriptors(),
            server.connectedDevices().size());
        std::fflush(stdout);
    };
    print();
    QObject::connect(&sample, &QTimer::timeout, print);
    sample.start(10000);
    QSocketNotifier done(report[0], QSocketNotifier::Read);
    std::uint64_t sent = 0;
    QObject::connect(&done, &QSocketNotifier::activated, [&] {
        if (::read(report[0], &sent, sizeof sent) != sizeof sent)
            die("report");
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    print();
    input.run([](InputInjector&) {});
    std::printf("moves sent %llu (half over TCP, half as datagrams), applied %llu, lost %llu\n",
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(applied.load()),
        static_cast<unsigned long long>(sent > applied ? sent - applied : 0));
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
