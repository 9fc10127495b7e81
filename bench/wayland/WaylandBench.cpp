// SPDX-License-Identifier: GPL-3.0-or-later
// Figures of the Wayland set on the headless sway of scripts/with-sway.sh, with wev as the receiving application:
// motion at 1,000 a second until wev prints it (p50, p99), as sealed datagrams through the receiver and the
// input thread beside the floor of the virtual pointer driven directly; 1,000 characters
// typed, half of them off the layout, until wev has printed the last; and the CPU time of one peek picture at
// 1280 wide (screencopy, conversion) beside grim taking the same output in a loop. With the argument `kwin`, beside
// the headless KWin of scripts/with-kde.sh instead: the same motions and typing through KWin's fake input (no
// screencopy there).

#include "DatagramPath.h"
#include "PointerLatency.h"
#include "platform/kwin/KwinEventService.h"
#include "platform/portal/DataControlPasteBoard.h"
#include "platform/wayland/WaylandEventService.h"
#include "platform/wayland/WaylandScreenCapture.h"

#include "WevRecorder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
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

// Where wev's window lies: the compositor places it as it likes (sway over the whole output, KWin centred), so the
// pointer is put where the window surely is, twice a known step apart, and the difference between where it was
// sent and where wev saw it is the window's top-left (whatever motions of the waiting arrive late).
std::optional<Point> windowPlace(EventService& events, testing::WevRecorder& wev, Point probe)
{
    const Point step { 7, 5 };
    const auto mark = wev.events().size();
    events.moveTo(probe);
    events.moveTo({ probe.x + step.x, probe.y + step.y });
    std::optional<Point> seen;
    wev.waitUntil([&](const std::vector<testing::WevEvent>& all) {
        std::vector<Point> motions;
        for (auto it = all.begin() + long(mark); it != all.end(); ++it) {
            const auto at = it->text.find("x, y: ");
            if (it->name == "motion" && at != std::string::npos) {
                const auto values = it->text.substr(at + 6);
                motions.push_back({ std::stod(values), std::stod(values.substr(values.find(',') + 1)) });
            }
        }
        for (std::size_t i = 1; i < motions.size() && !seen; ++i) {
            if (motions[i].x - motions[i - 1].x == step.x && motions[i].y - motions[i - 1].y == step.y)
                seen = motions[i - 1];
        }
        return seen.has_value();
    });
    if (!seen)
        return std::nullopt;
    return Point { probe.x - seen->x, probe.y - seen->y };
}

// A phone's motions at 1,000 a second: sealed datagrams over loopback to the receiver and the input thread, whose
// injector posts through an event service of its own; beside the floor of posting the same motions through the
// compositor's device directly. Both start at the same point of wev's window: the injector takes the pointer to be
// where its service last put it (the compositor does not say where it is).
void pointerLatency(EventService& events, testing::WevRecorder& wev,
    const std::function<std::unique_ptr<EventService>()>& make, const char* device)
{
    const auto displays = events.activeDisplays();
    if (displays.empty()) {
        std::printf("no output to move the pointer on\n");
        return;
    }
    const Point middle { std::floor(displays.front().x + displays.front().width / 2),
        std::floor(displays.front().y + displays.front().height / 2) };
    const auto windowAt = windowPlace(events, wev, { middle.x - 20, middle.y - 20 });
    if (!windowAt) {
        std::printf("wev saw no motion\n");
        return;
    }
    const Point start { windowAt->x + 100, windowAt->y + 100 };
    const auto path = steps(1000, 250);

    Point at = start;
    events.moveTo(at);
    const auto floor = pointerLatencies(
        wev, start, path,
        [&](std::size_t i) {
            at.x += path[i].dx;
            at.y += path[i].dy;
            events.moveTo(at);
            return true;
        },
        *windowAt);
    report((std::string("floor: ") + device + " driven directly, 1,000/s").c_str(), floor, path.size());

    EventService* made = nullptr;
    DatagramPath datagrams([&] {
        auto service = make();
        made = service.get();
        return service;
    });
    if (auto why = datagrams.open(); !why.empty()) {
        std::printf("no datagram path: %s\n", why.c_str());
        return;
    }
    datagrams.onInputThread([&] { made->moveTo(start); });
    datagrams.prepare(path);
    const auto sent = pointerLatencies(
        wev, start, path, [&](std::size_t i) { return datagrams.send(i); }, *windowAt);
    report("datagrams over loopback to the pointer, 1,000/s", sent, path.size());
    if (!floor.empty() && !sent.empty())
        std::printf("datagram p99 above the floor: %.0f µs\n", percentile(sent, 0.99) - percentile(floor, 0.99));
}

// offLayout: half the characters off the us layout (more distinct ones than spare keys), else all on it (where the
// characters off it would be pasted one run at a time, each waiting for the application to fetch it).
void typing(EventService& events, testing::WevRecorder& wev, bool offLayout)
{
    const std::u32string off = U"éèàùçñöüßΩΣΔжшщыэюя€£¥✓★→←😀";
    std::u32string text;
    for (int i = 0; i < 500; ++i) {
        text += char32_t('a' + i % 26);
        text += offLayout ? off[std::size_t(i) % off.size()] : char32_t('z' - i % 26);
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
    std::printf("1,000 characters, %s: posted in %.0f ms (%.0f ms CPU), all %zu received by wev after %.0f ms\n",
        offLayout ? "half off the layout" : "all on the layout",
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
        events.moveTo({ 200.0 + i * 10, 300 });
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

int kwin()
{
    const auto make = [] { return std::make_unique<KwinEventService>(std::make_unique<DataControlPasteBoard>()); };
    auto events = make();
    if (!events->whyUnavailable().empty()) {
        std::printf("no input: %s\n", events->whyUnavailable().c_str());
        return 1;
    }
    testing::WevRecorder wev;
    int poke = 0;
    if (!wev.waitUntilReady([&] { events->moveTo({ 640.0 + (poke++ % 2), 360 }); })) {
        std::printf("wev did not get the pointer and the keyboard\n");
        return 1;
    }
    pointerLatency(*events, wev, make, "KWin's fake input");
    typing(*events, wev, false);
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "kwin")
        return kwin();
    WaylandEventService events;
    if (!events.whyUnavailable().empty()) {
        std::printf("no input: %s\n", events.whyUnavailable().c_str());
        return 1;
    }
    {
        testing::WevRecorder wev;
        if (!wev.waitUntilReady([&] { events.moveTo({ 640, 360 }); })) {
            std::printf("wev did not get the pointer and the keyboard\n");
            return 1;
        }
        pointerLatency(
            events, wev, [] { return std::make_unique<WaylandEventService>(); }, "the virtual pointer");
        typing(events, wev, true);
    }
    peek(events);
    return 0;
}
