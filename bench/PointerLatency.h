// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DatagramPath.h"
#include "input/EventService.h"

#include "WevRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The pointer's latency as wev sees it, for the benchmarks of the Wayland desktops.

namespace tessil {

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Has post(i) move the pointer by path[i] from where it is, one step a millisecond at most, and waits after each
// for wev to print the motion at the step's end point (offset by where wev's window lies). The latencies, in
// microseconds, from just before post(i).
inline std::vector<double> pointerLatencies(testing::WevRecorder& wev, Point start, const std::vector<Step>& path,
    const std::function<bool(std::size_t)>& post, Point windowOffset = {})
{
    std::vector<double> latencies;
    Point at = start;
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < path.size(); ++i) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        at.x += path[i].dx;
        at.y += path[i].dy;
        const auto expected = "x, y: " + std::to_string(int(at.x - windowOffset.x)) + ".000000, "
            + std::to_string(int(at.y - windowOffset.y)) + ".000000";
        const auto mark = wev.events().size();
        const auto sent = std::chrono::steady_clock::now();
        if (!post(i))
            break;
        if (!wev.waitUntil(
                [&](const std::vector<testing::WevEvent>& all) {
                    for (auto it = all.begin() + long(mark); it != all.end(); ++it) {
                        if (it->name == "motion" && it->text.find(expected) != std::string::npos)
                            return true;
                    }
                    return false;
                },
                std::chrono::seconds(1)))
            continue;
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
        if (wev.events().size() > 10000)
            wev.clear();
    }
    return latencies;
}

inline void report(const char* what, const std::vector<double>& latencies, std::size_t sent)
{
    if (latencies.empty()) {
        std::printf("%-52s no motion arrived\n", what);
        return;
    }
    std::printf("%-52s p50 %6.0f µs   p99 %6.0f µs   lost %zu/%zu\n", what, percentile(latencies, 0.5),
        percentile(latencies, 0.99), sent - latencies.size(), sent);
}

} // namespace tessil
