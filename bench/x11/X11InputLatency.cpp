// SPDX-License-Identifier: GPL-3.0-or-later
// Input latency on an X display: from a pointer motion sent to another client seeing the pointer there, at
// 1,000 motions a second, through sealed datagrams over loopback to the receiver and input thread of this
// process, beside the floor of posting the same motions through XTEST directly and beside
// `xdotool mousemove_relative` run once per step; and typing 1,000 characters, half of them off the layout: how
// long, and whether they arrive exactly. Run through bench/x11-input.sh, which starts the display.
//
// `bench_x11_input burst N TESSIL-REMOTE [CONNECTION OPTION...]` times N motions as fast as they go instead: written
// at once as `move` lines into one `tessil-remote ... shell` connected to a host on this display, beside the same
// motions posted through XTEST directly; each from the first motion posted to the last one seen.

#include "DatagramPath.h"
#include "RemoteShell.h"
#include "platform/x11/X11EventService.h"
#include "platform/x11/XcbXkb.h"

#include <QCoreApplication>
#include <QProcess>

#include <xkbcommon/xkbcommon-x11.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

using namespace tessil;
using Clock = std::chrono::steady_clock;

namespace {

// A window over the screen, on a connection of its own, that sees motions and key presses.
class Observer {
public:
    Observer()
    {
        auto display = openX11Display();
        if (!display) {
            std::fprintf(stderr, "%s\n", display.error().c_str());
            std::exit(1);
        }
        m_display = std::move(*display);
        auto* c = m_display->get();
        xkb_x11_setup_xkb_extension(c, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
        m_context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        m_window = xcb_generate_id(c);
        const std::uint32_t values[]
            = { 1, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY };
        const auto* screen = m_display->screen;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, screen->width_in_pixels,
            screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
            XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, m_window);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        XcbReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    struct Seen {
        int x = 0;
        int y = 0;
        Clock::time_point at;
    };

    // Records every motion on a thread of its own, each stamped as it is read, until stopRecording.
    void startRecording(int lastX, int lastY)
    {
        while (auto* event = xcb_poll_for_event(m_display->get()))
            std::free(event);
        m_seen.clear();
        m_sawLast = false;
        m_stop = false;
        m_recording = std::thread([this, lastX, lastY] { record(lastX, lastY); });
    }

    bool sawLast() const { return m_sawLast; }

    // Once the last motion is seen, or `within` after the call without it.
    std::vector<Seen> stopRecording(std::chrono::milliseconds within = std::chrono::seconds(2))
    {
        const auto deadline = Clock::now() + within;
        while (!m_sawLast && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_stop = true;
        m_recording.join();
        return std::move(m_seen);
    }

    // Collects typed text until `count` characters came or two seconds pass without any.
    std::u32string typed(std::size_t count)
    {
        std::u32string text;
        XkbKeymapHandle keymap;
        XkbStateHandle state;
        bool stale = true;
        const auto xkbEvent = xcb_get_extension_data(m_display->get(), &xcb_xkb_id)->first_event;
        const auto core = xkb_x11_get_core_keyboard_device_id(m_display->get());
        xcb_xkb_select_events(
            m_display->get(), static_cast<std::uint16_t>(core), 3 /* new keyboard, map */, 0, 3, 0xff, 0xff, nullptr);
        auto last = Clock::now();
        while (text.size() < count && Clock::now() - last < std::chrono::seconds(2)) {
            while (auto* event = xcb_poll_for_event(m_display->get())) {
                XcbReply<xcb_generic_event_t> owned(event);
                const auto type = event->response_type & 0x7f;
                if (type != XCB_KEY_PRESS) {
                    stale = stale || type == xkbEvent;
                    continue;
                }
                if (stale) {
                    keymap.reset(xkb_x11_keymap_new_from_device(
                        m_context.get(), m_display->get(), core, XKB_KEYMAP_COMPILE_NO_FLAGS));
                    state.reset(xkb_state_new(keymap.get()));
                    stale = false;
                }
                const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                xkb_state_update_mask(state.get(), key->state & 0xff, 0, 0, 0, 0, (key->state >> 13) & 3);
                if (auto scalar = xkb_keysym_to_utf32(xkb_state_key_get_one_sym(state.get(), key->detail)))
                    text.push_back(scalar);
                last = Clock::now();
            }
            pollfd descriptor { xcb_get_file_descriptor(m_display->get()), POLLIN, 0 };
            ::poll(&descriptor, 1, 50);
        }
        return text;
    }

private:
    void record(int lastX, int lastY)
    {
        while (!m_stop) {
            pollfd descriptor { xcb_get_file_descriptor(m_display->get()), POLLIN, 0 };
            ::poll(&descriptor, 1, 10);
            while (auto* event = xcb_poll_for_event(m_display->get())) {
                XcbReply<xcb_generic_event_t> owned(event);
                if ((event->response_type & 0x7f) != XCB_MOTION_NOTIFY)
                    continue;
                const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
                m_seen.push_back({ motion->root_x, motion->root_y, Clock::now() });
                if (motion->root_x == lastX && motion->root_y == lastY)
                    m_sawLast = true;
            }
        }
    }

    std::optional<X11Display> m_display;
    XkbContextHandle m_context;
    xcb_window_t m_window = 0;
    std::thread m_recording;
    std::vector<Seen> m_seen;
    std::atomic<bool> m_sawLast = false;
    std::atomic<bool> m_stop = false;
};

struct Figures {
    std::vector<double> microseconds;
    std::size_t sent = 0;
    // By step, for the breakdown of the datagram path.
    std::vector<Clock::time_point> posted;
    std::vector<std::optional<Clock::time_point>> seen;
};

constexpr int startX = 200;
constexpr int startY = 200;

// Moves the pointer to the start, then has post(i) move it by steps[i], one step per period at most, while the
// observer notes when each end point is seen. Latency runs from just before post(i) was called.
Figures measure(Observer& observer, X11EventService& placer, const std::vector<Step>& path,
    std::chrono::microseconds period, const std::function<bool(std::size_t)>& post)
{
    placer.moveTo({ double(startX), double(startY) });
    std::map<std::pair<int, int>, std::size_t> stepEndingAt;
    int x = startX;
    int y = startY;
    for (std::size_t i = 0; i < path.size(); ++i) {
        x += path[i].dx;
        y += path[i].dy;
        stepEndingAt[{ x, y }] = i;
    }
    observer.startRecording(x, y);
    Figures figures;
    auto& posted = figures.posted;
    posted.resize(path.size());
    figures.seen.resize(path.size());
    auto next = Clock::now() + std::chrono::milliseconds(20);
    for (std::size_t i = 0; i < path.size(); ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        posted[i] = Clock::now();
        if (!post(i))
            break;
        ++figures.sent;
    }
    for (const auto& motion : observer.stopRecording()) {
        const auto step = stepEndingAt.find({ motion.x, motion.y });
        if (step == stepEndingAt.end() || figures.seen[step->second] || step->second >= figures.sent)
            continue;
        figures.seen[step->second] = motion.at;
        figures.microseconds.push_back(
            std::chrono::duration<double, std::micro>(motion.at - posted[step->second]).count());
    }
    return figures;
}

double percentile(std::vector<double> sorted, double q)
{
    return sorted.empty() ? 0 : sorted[std::size_t(q * double(sorted.size() - 1))];
}

// By motion: when the injector, on the input thread, started to ask where the pointer is (a datagram opened), had
// the answer, and had posted the motion. A motion it posted without asking has the moment it began posting as both
// of the first two.
struct Stamps {
    std::vector<Clock::time_point> asked;
    std::vector<Clock::time_point> answered;
    std::vector<Clock::time_point> posted;
};

class TimedEventService final : public EventService {
public:
    explicit TimedEventService(Stamps& stamps)
        : m_stamps(stamps)
    { }

    std::optional<Point> cursorLocation() override
    {
        m_asked = Clock::now();
        const std::optional<Point> at = m_service.cursorLocation();
        m_answered = Clock::now();
        return at;
    }
    std::vector<Rect> activeDisplays() override { return m_service.activeDisplays(); }
    double doubleClickInterval() override { return m_service.doubleClickInterval(); }
    void moveTo(Point at) override
    {
        const auto began = Clock::now();
        m_stamps.asked.push_back(m_asked.value_or(began));
        m_stamps.answered.push_back(m_answered.value_or(began));
        m_asked.reset();
        m_answered.reset();
        m_service.moveTo(at);
        m_stamps.posted.push_back(Clock::now());
    }
    void pressButton(MouseButton button, bool down) override { m_service.pressButton(button, down); }
    void turnWheel(std::int32_t vertical, std::int32_t horizontal) override
    {
        m_service.turnWheel(vertical, horizontal);
    }
    void pressKey(std::uint32_t code, ModifierSet modifiers) override { m_service.pressKey(code, modifiers); }
    void pressKeysym(std::uint32_t keysym, ModifierSet modifiers) override { m_service.pressKeysym(keysym, modifiers); }
    void typeScalar(char32_t scalar, ModifierSet modifiers) override { m_service.typeScalar(scalar, modifiers); }
    std::string whyUnavailable() override { return m_service.whyUnavailable(); }

private:
    X11EventService m_service;
    Stamps& m_stamps;
    std::optional<Clock::time_point> m_asked;
    std::optional<Clock::time_point> m_answered;
};

void report(const char* what, Figures figures)
{
    auto& microseconds = figures.microseconds;
    std::sort(microseconds.begin(), microseconds.end());
    std::printf("%-46s p50 %8.1f us   p99 %8.1f us   max %8.1f us   lost %zu/%zu\n", what,
        percentile(microseconds, 0.5), percentile(microseconds, 0.99), percentile(microseconds, 1.0),
        figures.sent - microseconds.size(), figures.sent);
}

int runXdotool(Step step)
{
    const std::string dx = std::to_string(step.dx);
    const std::string dy = std::to_string(step.dy);
    const char* argv[] = { "xdotool", "mousemove_relative", "--", dx.c_str(), dy.c_str(), nullptr };
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Seconds from the call of post to the observer seeing the pointer at the end of the path from the start, while
// drain runs; nothing when it is not seen within half a minute.
std::optional<double> secondsUntilTheEnd(Observer& observer, X11EventService& placer, const std::vector<Step>& path,
    const std::function<void()>& post, const std::function<void()>& drain)
{
    placer.moveTo({ double(startX), double(startY) });
    int x = startX;
    int y = startY;
    for (auto step : path) {
        x += step.dx;
        y += step.dy;
    }
    observer.startRecording(x, y);
    const auto started = Clock::now();
    post();
    const auto deadline = started + std::chrono::seconds(30);
    while (!observer.sawLast() && Clock::now() < deadline)
        drain();
    for (const auto& seen : observer.stopRecording()) {
        if (seen.x == x && seen.y == y)
            return std::chrono::duration<double>(seen.at - started).count();
    }
    return std::nullopt;
}

int burst(Observer& observer, X11EventService& service, long count, const char* program, QStringList arguments)
{
    const auto path = steps(int(count));
    const auto direct = secondsUntilTheEnd(
        observer, service, path,
        [&] {
            int x = startX;
            int y = startY;
            for (auto step : path) {
                x += step.dx;
                y += step.dy;
                service.moveTo({ double(x), double(y) });
            }
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });

    QProcess remote;
    if (!startRemoteShell(remote, program, arguments << "shell"))
        return 1;
    QByteArray lines;
    for (auto step : path)
        lines += "move " + QByteArray::number(step.dx) + ' ' + QByteArray::number(step.dy) + '\n';
    // The answers are read as they come, so that the shell never waits for its output to be taken.
    const auto throughTheHost = secondsUntilTheEnd(
        observer, service, path, [&] { remote.write(lines); },
        [&] {
            remote.waitForReadyRead(1);
            remote.readAll();
        });
    remote.closeWriteChannel();
    remote.waitForFinished(30000);

    const auto rate
        = [count](std::optional<double> seconds) { return seconds ? static_cast<double>(count) / *seconds : 0.0; };
    std::printf("%ld motions at once: %-31s %8.0f per second%s\n", count, "through the host (TCP move)",
        rate(throughTheHost), throughTheHost ? "" : " (the last never arrived)");
    std::printf("%ld motions at once: %-31s %8.0f per second%s\n", count, "floor: XTEST directly", rate(direct),
        direct ? "" : " (the last never arrived)");
    return throughTheHost && direct ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Observer observer;
    X11EventService service;
    if (auto why = service.whyUnavailable(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    if (argc >= 4 && std::string_view(argv[1]) == "burst") {
        QStringList arguments;
        for (int i = 4; i < argc; ++i)
            arguments << argv[i];
        return burst(observer, service, std::strtol(argv[2], nullptr, 10), argv[3], arguments);
    }
    // Stamps of the datagram path, written on the input thread.
    Stamps stamps;
    DatagramPath datagrams([&stamps] { return std::make_unique<TimedEventService>(stamps); });
    if (auto why = datagrams.open(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    // 3,000 motions at 1,000 per second, twice each way in turn, so that a slow spell of the machine does not
    // fall on one side only.
    const auto path = steps(3000);
    constexpr auto period = std::chrono::milliseconds(1);
    Figures floor;
    Figures datagram;
    // Where the datagram path's time goes: sent to opened, the injector's pointer query, the XTEST post, and
    // posted to seen by the other client.
    std::array<std::vector<double>, 4> stages;
    for (int round = 0; round < 2; ++round) {
        int x = startX;
        int y = startY;
        auto xtest = measure(observer, service, path, period, [&](std::size_t i) {
            x += path[i].dx;
            y += path[i].dy;
            service.moveTo({ double(x), double(y) });
            return true;
        });
        datagrams.onInputThread([&] {
            for (auto* stamp : { &stamps.asked, &stamps.answered, &stamps.posted }) {
                stamp->clear();
                stamp->reserve(path.size());
            }
        });
        datagrams.prepare(path);
        auto sent = measure(observer, service, path, period, [&](std::size_t i) { return datagrams.send(i); });
        Stamps taken;
        datagrams.onInputThread([&] { taken = stamps; });
        // Only a run where every datagram moved the pointer lines the stamps up with the steps.
        if (taken.posted.size() == sent.sent) {
            for (std::size_t i = 0; i < sent.sent; ++i) {
                if (!sent.seen[i])
                    continue;
                const Clock::time_point points[]
                    = { sent.posted[i], taken.asked[i], taken.answered[i], taken.posted[i], *sent.seen[i] };
                for (std::size_t stage = 0; stage < stages.size(); ++stage)
                    stages[stage].push_back(
                        std::chrono::duration<double, std::micro>(points[stage + 1] - points[stage]).count());
            }
        }
        for (auto [into, from] : { std::pair { &floor, &xtest }, std::pair { &datagram, &sent } }) {
            into->microseconds.insert(into->microseconds.end(), from->microseconds.begin(), from->microseconds.end());
            into->sent += from->sent;
        }
    }
    report("floor: XTEST directly, 1000/s", floor);
    report("datagrams over loopback to the pointer, 1000/s", datagram);
    std::sort(floor.microseconds.begin(), floor.microseconds.end());
    std::sort(datagram.microseconds.begin(), datagram.microseconds.end());
    std::printf("datagram p99 above the floor: %.1f us (goal at most 1000 us); lost %zu (goal 0)\n",
        percentile(datagram.microseconds, 0.99) - percentile(floor.microseconds, 0.99),
        datagram.sent - datagram.microseconds.size());
    const char* stageNames[] = { "  sent to opened (wake, decrypt)", "  injector's pointer query (when it asks)",
        "  clamp, XTEST post and flush", "  posted to seen" };
    for (std::size_t stage = 0; stage < stages.size(); ++stage) {
        std::sort(stages[stage].begin(), stages[stage].end());
        std::printf("%-46s p50 %8.1f us   p99 %8.1f us\n", stageNames[stage], percentile(stages[stage], 0.5),
            percentile(stages[stage], 0.99));
    }

    // xdotool cannot keep up with 1,000 per second (a process per step): each step starts when the last has run.
    {
        const auto shortPath = steps(300);
        bool ran = true;
        auto figures = measure(observer, service, shortPath, period, [&](std::size_t i) {
            ran = ran && runXdotool(shortPath[i]) == 0;
            return ran;
        });
        if (!ran)
            std::printf("xdotool did not run\n");
        report("xdotool mousemove_relative, one per step", figures);
    }

    // 1,000 characters, every other one off the layout.
    {
        const std::u32string onLayout = U"abcdefghijklmnopqrstuvwxyz0123456789 .,;!?";
        const std::u32string offLayout = U"éèàüößñçØΩλжя€£¥©™😀🎉";
        std::mt19937 random(1);
        std::u32string text;
        for (int i = 0; i < 1000; ++i) {
            const auto& from = i % 2 == 0 ? onLayout : offLayout;
            text.push_back(from[random() % from.size()]);
        }
        std::u32string received;
        std::thread receiving([&] { received = observer.typed(text.size()); });
        const auto started = Clock::now();
        for (char32_t scalar : text)
            service.typeScalar(scalar, {});
        const auto posted = Clock::now();
        receiving.join();
        const auto arrived = Clock::now();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < std::min(text.size(), received.size()); ++i)
            wrong += text[i] != received[i];
        std::printf("typing 1000 characters, half off the layout: posted in %.1f ms, all arrived after %.1f ms, "
                    "%zu received, %zu wrong\n",
            std::chrono::duration<double, std::milli>(posted - started).count(),
            std::chrono::duration<double, std::milli>(arrived - started).count(), received.size(), wrong);
    }
    return 0;
}
