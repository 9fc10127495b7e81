// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/crypto/FastWire.h"
#include "input/FastReceiver.h"
#include "input/ThreadedInputQueue.h"
#include "platform/none/NoneBackends.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tessil {

struct Step {
    int dx = 0;
    int dy = 0;
};

// Pixel steps whose every end point is new, so that each motion can be told apart by where it ends: rows of
// rowLength steps, back and forth, one pixel down between rows.
inline std::vector<Step> steps(int count, int rowLength = 1000)
{
    std::vector<Step> out;
    int direction = 1;
    for (int i = 0; i < count; ++i) {
        if ((i + 1) % rowLength == 0) {
            out.push_back({ 0, 1 });
            direction = -direction;
        } else {
            out.push_back({ direction, 0 });
        }
    }
    return out;
}

// The phone's side of the fast path into this process: motions sealed as a paired phone seals them, sent over
// loopback to the receiver and the input thread, which post them through the event service the factory makes.
class DatagramPath {
public:
    using Events = std::function<std::unique_ptr<EventService>()>;

    explicit DatagramPath(Events events)
        : m_queue({
            .events = std::move(events),
            .actions = [](EventService&) { return std::make_unique<NoneDesktopActions>(); },
        })
        , m_receiver(m_queue, QHostAddress::LocalHost)
    {
        std::array<std::uint8_t, SymmetricKey::size> bytes;
        std::mt19937 random(7);
        std::generate(bytes.begin(), bytes.end(), [&] { return std::uint8_t(random()); });
        m_key = SymmetricKey(bytes);
    }

    ~DatagramPath()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    // Empty once datagrams can be sent, else why not.
    std::string open()
    {
        if (auto why = m_queue.whyUnavailable(); !why.empty())
            return why;
        std::atomic<std::uint16_t> port = 0;
        m_receiver.start([&](std::uint16_t reported) { port = reported; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (port == 0 && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (port == 0)
            return "the receiver did not open: " + m_receiver.whyUnavailable();
        SymmetricKey unused(std::array<std::uint8_t, SymmetricKey::size> {});
        m_receiver.registerPeer(sid, { unused, unused, m_key, unused, unused, "000000" });
        m_queue.run([](InputInjector&) {});

        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_socket < 0 ? "no socket" : "";
    }

    // Sealed before the run, as the phone has sealed them before they leave it.
    void prepare(const std::vector<Step>& path)
    {
        m_datagrams.clear();
        for (const auto& step : path) {
            const FastPacket packet { FastPacket::Kind::motion, FastPacket::quantize(step.dx),
                FastPacket::quantize(step.dy), 0, 0 };
            m_datagrams.push_back(FastWire::seal(packet, sid, ++m_counter, m_key));
        }
    }

    bool send(std::size_t i)
    {
        const auto& datagram = m_datagrams[i];
        return ::sendto(
                   m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to)
            == ssize_t(datagram.size());
    }

    // Runs the task on the input thread, after every datagram it has taken so far, and waits for it.
    void onInputThread(const std::function<void()>& task)
    {
        m_queue.run([&](InputInjector&) { task(); });
    }

private:
    static constexpr std::uint32_t sid = 1;

    ThreadedInputQueue m_queue;
    FastReceiver m_receiver;
    SymmetricKey m_key { std::array<std::uint8_t, SymmetricKey::size> {} };
    std::uint64_t m_counter = 0;
    std::vector<Bytes> m_datagrams;
    int m_socket = -1;
    sockaddr_in m_to {};
};

} // namespace tessil
