// SPDX-License-Identifier: GPL-3.0-or-later
// A phone's motion datagrams while a stranger floods the datagram port: the receiver on its input thread over
// a recording event service, the phone and the flood on threads of their own, all on 127.0.0.1. Prints how
// many of the phone's moves were lost, and the flood's size and rate.
//
//   bench_datagramflood [junk datagrams, default 100000] [junk per second, default 150000] [moves, default 2000]
#include "CountingEvents.h"
#include "core/crypto/FastWire.h"
#include "input/FastReceiver.h"
#include "input/ThreadedInputQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using namespace tessil;
using Clock = std::chrono::steady_clock;

namespace {

SymmetricKey filledKey(std::uint8_t byte)
{
    std::array<std::uint8_t, SymmetricKey::size> bytes;
    bytes.fill(byte);
    return SymmetricKey(bytes);
}

int udpSocketTo(std::uint16_t port, sockaddr_in& to)
{
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// Sends count datagrams at rate per second, in bursts of a millisecond's worth.
template <class Make> void paced(int socket, const sockaddr_in& to, std::size_t count, double rate, Make make)
{
    const auto start = Clock::now();
    for (std::size_t sent = 0; sent < count; ++sent) {
        const Bytes datagram = make(sent);
        ::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const auto due = start + std::chrono::duration<double>(double(sent + 1) / rate);
        if (sent % std::size_t(std::max(1.0, rate / 1000)) == 0)
            std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::size_t junk = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const double junkRate = argc > 2 ? std::strtod(argv[2], nullptr) : 150000;
    const std::size_t moves = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 2000;

    std::atomic<std::uint64_t> applied = 0;
    ThreadedInputQueue queue({
        .events = [&] { return std::make_unique<CountingEvents>(applied); },
        .actions = [](EventService&) { return std::make_unique<NoActions>(); },
    });
    FastReceiver receiver(queue, QHostAddress::LocalHost);
    std::atomic<std::uint16_t> port = 0;
    receiver.start([&](std::uint16_t reported) { port = reported; });
    while (port == 0)
        std::this_thread::yield();
    const SessionKeys keys { filledKey(1), filledKey(2), filledKey(3), filledKey(4), filledKey(5), "123456" };
    constexpr std::uint32_t sid = 0x5eed;
    receiver.registerPeer(sid, keys);
    queue.run([](InputInjector&) {});

    sockaddr_in to {};
    const int phoneSocket = udpSocketTo(port, to);
    const int floodSocket = udpSocketTo(port, to);
    // The phone moves for as long as the flood lasts, evenly through it.
    const double seconds = double(junk) / junkRate;
    const double moveRate = double(moves) / seconds;

    std::mt19937 random(1);
    std::vector<Bytes> junkDatagrams;
    for (int i = 0; i < 256; ++i) {
        Bytes datagram(FastWire::size);
        for (auto& byte : datagram)
            byte = std::uint8_t(random());
        datagram[0] = datagram[1] = 0xee; // a session id that is not registered
        junkDatagrams.push_back(std::move(datagram));
    }
    const auto start = Clock::now();
    std::thread flood(
        [&] { paced(floodSocket, to, junk, junkRate, [&](std::size_t i) { return junkDatagrams[i % 256]; }); });
    std::thread phone([&] {
        paced(phoneSocket, to, moves, moveRate, [&](std::size_t i) {
            return FastWire::seal({ FastPacket::Kind::motion, 8, 0, 0, 0 }, sid, i + 1, keys.udpPhoneToHost);
        });
    });
    flood.join();
    phone.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // Whatever is still queued is taken before the count is read.
    for (int i = 0; i < 100; ++i) {
        queue.run([](InputInjector&) {});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::size_t got = applied.load();
    std::printf("flood: %zu junk datagrams in %.2f s (%.0f per second); phone: %zu moves, %zu applied, %zu lost "
                "(%.2f %%)\n",
        junk, took, double(junk) / took, moves, got, moves - std::min(moves, got),
        100.0 * double(moves - std::min(moves, got)) / double(moves));
    ::close(phoneSocket);
    ::close(floodSocket);
    return 0;
}
