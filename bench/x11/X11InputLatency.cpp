// SPDX-License-Identifier: GPL-3.0-or-later
// Input latency on an X display: from a posted pointer motion to another client seeing the pointer there,
// through XTEST (the event service) and through `xdotool mousemove_relative` run once per step; and typing
// 1,000 characters, half of them off the layout: how long, and whether they arrive exactly.
// Run through bench/x11-input.sh, which starts the display.

#include "platform/x11/X11EventService.h"
#include "platform/x11/XcbXkb.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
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

    // Waits for a motion to (x, y); the time it arrived, or nothing within a second.
    std::optional<Clock::time_point> motionTo(int x, int y)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < deadline) {
            while (auto* event = xcb_poll_for_event(m_display->get())) {
                XcbReply<xcb_generic_event_t> owned(event);
                if ((event->response_type & 0x7f) != XCB_MOTION_NOTIFY)
                    continue;
                const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
                if (motion->root_x == x && motion->root_y == y)
                    return Clock::now();
            }
            pollfd descriptor { xcb_get_file_descriptor(m_display->get()), POLLIN, 0 };
            ::poll(&descriptor, 1, 100);
        }
        return std::nullopt;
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
    std::optional<X11Display> m_display;
    XkbContextHandle m_context;
    xcb_window_t m_window = 0;
};

void report(const char* what, std::vector<double> microseconds, std::size_t sent)
{
    if (microseconds.empty()) {
        std::printf("%-44s no motion arrived\n", what);
        return;
    }
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double q) { return microseconds[std::size_t(q * double(microseconds.size() - 1))]; };
    std::printf(
        "%-44s p50 %8.1f us   p99 %8.1f us   arrived %zu/%zu\n", what, at(0.5), at(0.99), microseconds.size(), sent);
}

int runXdotool(int dx)
{
    std::string step = std::to_string(dx);
    const char* argv[] = { "xdotool", "mousemove_relative", "--", step.c_str(), "0", nullptr };
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main()
{
    Observer observer;
    X11EventService service;
    if (auto why = service.whyUnavailable(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    // XTEST motions at 1,000 per second, alternating between two points so that each one moves.
    {
        std::vector<double> latencies;
        constexpr int motions = 3000;
        auto next = Clock::now();
        for (int i = 0; i < motions; ++i) {
            const int x = 400 + (i % 2);
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(1);
            const auto posted = Clock::now();
            service.postPointer(PointerEvent::moved, { double(x), 300 }, 0, 0);
            if (auto seen = observer.motionTo(x, 300))
                latencies.push_back(std::chrono::duration<double, std::micro>(*seen - posted).count());
        }
        report("XTEST motion (event service), 1000/s", latencies, motions);
    }

    // xdotool cannot keep up with 1,000 per second (a process per step); each step is timed on its own.
    {
        std::vector<double> latencies;
        constexpr int steps = 300;
        service.postPointer(PointerEvent::moved, { 400, 300 }, 0, 0);
        observer.motionTo(400, 300);
        int x = 400;
        for (int i = 0; i < steps; ++i) {
            const int dx = i % 2 == 0 ? 1 : -1;
            x += dx;
            const auto started = Clock::now();
            if (runXdotool(dx) != 0) {
                std::printf("xdotool did not run\n");
                break;
            }
            if (auto seen = observer.motionTo(x, 300))
                latencies.push_back(std::chrono::duration<double, std::micro>(*seen - started).count());
        }
        report("xdotool mousemove_relative, one per step", latencies, steps);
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
