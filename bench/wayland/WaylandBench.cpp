// SPDX-License-Identifier: GPL-3.0-or-later
// Figures of the Wayland set on the headless sway of scripts/with-sway.sh, with wev as the receiving application:
// motion posted through the virtual pointer at 1,000 a second until wev prints it (p50, p99); 1,000 characters
// typed, half of them off the layout, until wev has printed the last; and the CPU time of one peek picture at
// 1280 wide (screencopy, conversion) beside grim taking the same output in a loop.

#include "platform/wayland/WaylandEventService.h"
#include "platform/wayland/WaylandScreenCapture.h"

#include "WevRecorder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace tessil;
using Clock = std::chrono::steady_clock;

namespace {

double processCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double childrenCpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

void pointerLatency(WaylandEventService& events, testing::WevRecorder& wev)
{
    std::vector<double> latencies;
    auto next = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        const Point at { 100.0 + (i % 900), 100.0 + (i % 7) };
        const auto sent = Clock::now();
        const auto expected
            = "x, y: " + std::to_string(int(at.x)) + ".000000, " + std::to_string(int(at.y)) + ".000000";
        const auto mark = wev.events().size();
        events.postPointer(PointerEvent::moved, at, 0, 0);
        if (!wev.waitUntil([&](const std::vector<testing::WevEvent>& all) {
                for (auto it = all.begin() + long(mark); it != all.end(); ++it) {
                    if (it->name == "motion" && it->text.find(expected) != std::string::npos)
                        return true;
                }
                return false;
            }))
            continue;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (wev.events().size() > 10000)
            wev.clear();
    }
    std::printf("virtual pointer → wev, paced at 1,000/s: %zu motions, p50 %.0f µs, p99 %.0f µs\n", latencies.size(),
        percentile(latencies, 0.5), percentile(latencies, 0.99));
}

void typing(WaylandEventService& events, testing::WevRecorder& wev)
{
    // Half on the us layout, half off it (more distinct characters than spare keys).
    const std::u32string off = U"éèàùçñöüßΩΣΔжшщыэюя€£¥✓★→←😀";
    std::u32string text;
    for (int i = 0; i < 500; ++i) {
        text += char32_t('a' + i % 26);
        text += off[std::size_t(i) % off.size()];
    }
    wev.clear();
    const auto start = Clock::now();
    const double cpu = processCpuMilliseconds();
    for (char32_t scalar : text)
        events.typeScalar(scalar, {});
    const auto posted = Clock::now();
    const double cpuPosted = processCpuMilliseconds();
    std::size_t pressed = 0;
    wev.waitUntil(
        [&](const std::vector<testing::WevEvent>& all) {
            pressed = std::count_if(all.begin(), all.end(), [](const testing::WevEvent& event) {
                return event.name == "key" && event.text.find("state: 1") != std::string::npos;
            });
            return pressed >= text.size();
        },
        std::chrono::seconds(60));
    const auto done = Clock::now();
    std::printf("1,000 characters, half off the layout: posted in %.0f ms (%.0f ms CPU), all %zu received by wev "
                "after %.0f ms\n",
        std::chrono::duration<double, std::milli>(posted - start).count(), cpuPosted - cpu, pressed,
        std::chrono::duration<double, std::milli>(done - start).count());
}

void peek(WaylandEventService& events)
{
    WaylandScreenCapture capture;
    auto area = capture.open();
    if (!area) {
        std::printf("peek: the output cannot be captured\n");
        return;
    }
    capture.setOutputSize(1280, int(area->height * 1280 / area->width));
    capture.grab(false);
    int pictures = 0;
    double cpu = 0;
    for (int i = 0; i < 60; ++i) {
        // A new frame each time: the cursor moves.
        events.postPointer(PointerEvent::moved, { 200.0 + i * 10, 300 }, 0, 0);
        const double before = processCpuMilliseconds();
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < deadline) {
            if (capture.grab(false).status == ScreenCapture::Grab::Status::picture) {
                ++pictures;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        cpu += processCpuMilliseconds() - before;
    }
    std::printf("peek at 1280 wide (screencopy to shared memory, I420): %d pictures, %.2f ms CPU each (this "
                "process)\n",
        pictures, pictures ? cpu / pictures : 0.0);

    const double childrenBefore = childrenCpuMilliseconds();
    const auto start = Clock::now();
    constexpr int shots = 30;
    for (int i = 0; i < shots; ++i) {
        QProcess grim;
        grim.start(QStringLiteral("grim"), { "-t", "ppm", "/dev/null" });
        grim.waitForFinished();
    }
    std::printf("grim -t ppm in a loop: %.2f ms CPU per shot, %.1f ms wall per shot\n",
        (childrenCpuMilliseconds() - childrenBefore) / shots,
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / shots);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    WaylandEventService events;
    if (!events.whyUnavailable().empty()) {
        std::printf("no input: %s\n", events.whyUnavailable().c_str());
        return 1;
    }
    {
        testing::WevRecorder wev;
        if (!wev.waitUntilReady([&] { events.postPointer(PointerEvent::moved, { 640, 360 }, 0, 0); })) {
            std::printf("wev did not get the pointer and the keyboard\n");
            return 1;
        }
        pointerLatency(events, wev);
        typing(events, wev);
    }
    peek(events);
    return 0;
}
