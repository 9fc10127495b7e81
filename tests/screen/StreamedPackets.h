// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/video/VideoPacket.h"
#include "server/ScreenStreamer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace tessil::test {

// What a screen streamer handed out, from its thread: the packets (each acknowledged at once) and when they came,
// the start's result and the stops. A test waits on it.
struct StreamedPackets {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<VideoPacket> packets;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::optional<StreamStart> started;
    int stops = 0;

    template <class Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return condition(*this); });
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return packets.size();
    }

    // Takes the streamer's packets and stops.
    void record(ScreenStreamer& streamer)
    {
        streamer.setHandlers(
            [this](Bytes bytes, ScreenStreamer::Done done) {
                {
                    std::lock_guard lock(mutex);
                    packets.push_back(*VideoPacket::fromBytes(bytes));
                    times.push_back(std::chrono::steady_clock::now());
                    changed.notify_all();
                }
                done();
            },
            [this] {
                std::lock_guard lock(mutex);
                ++stops;
                changed.notify_all();
            });
    }

    // Starts the streamer; the result comes into started.
    void start(ScreenStreamer& streamer, int maxWidth)
    {
        streamer.start(maxWidth, [this](StreamStart result) {
            std::lock_guard lock(mutex);
            started = result;
            changed.notify_all();
        });
    }
};

} // namespace tessil::test
