// SPDX-License-Identifier: GPL-3.0-or-later
// The screen peek on a display of its own, for bench/screen-peek.sh:
//   bench_screen_peek paint                  changes the whole screen every 33 ms (moving bars and a frame
//                                            counter) until killed
//   bench_screen_peek stream SECONDS STILL_SECONDS MAX_WIDTH XSERVER_PID
// stream runs the streamer while a painter child changes the screen, then with the painter stopped, and prints
// one line of figures per phase: frames, host CPU per frame, the X server's CPU per frame, capture-to-packet
// latency p50 and p99 (with the capture thread's CPU time for taking and converting a picture, which is what
// the latency comes to on an idle machine, before the encoding), time to the first packet and bytes per second.
// A last phase changes a small box at random moments, 120 to 280 ms apart, so that a change falls anywhere in the
// capture's tick, and times each change to the first packet after it, which is what a viewer waits for.
#include "PeekPhases.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ScreenCapture.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tessil;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

int paint()
{
    auto display = openX11Display();
    if (!display) {
        std::fprintf(stderr, "%s\n", display.error().c_str());
        return 1;
    }
    xcb_connection_t* c = display->get();
    const xcb_window_t root = display->root();
    const int width = display->screen->width_in_pixels;
    const int height = display->screen->height_in_pixels;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, root, 0, nullptr);
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 5, "fixed");
    std::uint32_t fontValue = font;
    xcb_change_gc(c, gc, XCB_GC_FONT, &fontValue);
    // Subwindows drawn over the root would hide it; drawing on the root is what a desktop's background does.
    auto next = Clock::now();
    for (std::uint32_t frame = 0;; ++frame) {
        std::vector<xcb_rectangle_t> bars;
        const int shift = int(frame * 12 % 96);
        for (int x = -96 + shift; x < width; x += 96)
            bars.push_back({ std::int16_t(x), 0, 48, std::uint16_t(height) });
        std::uint32_t colour = 0x202830;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all { 0, 0, std::uint16_t(width), std::uint16_t(height) };
        xcb_poly_fill_rectangle(c, root, gc, 1, &all);
        colour = 0x3070C0 + (frame % 64) * 0x020100;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, root, gc, std::uint32_t(bars.size()), bars.data());
        // A box that crosses the screen diagonally, and the frame number.
        colour = 0xF0E020;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t box { std::int16_t(frame * 7 % std::uint32_t(width)),
            std::int16_t(frame * 4 % std::uint32_t(height)), 160, 120 };
        xcb_poly_fill_rectangle(c, root, gc, 1, &box);
        const std::string text = "frame " + std::to_string(frame);
        colour = 0xFFFFFF;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_image_text_8(c, std::uint8_t(text.size()), root, gc, 40, 60, text.c_str());
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c))
            return 1;
        next += 33333us;
        std::this_thread::sleep_until(next);
    }
}

// Changes a box on the root window at random moments until `stop`, telling `changed` just before each change.
void changeAtRandom(const std::atomic_bool& stop, const std::function<void(Clock::time_point)>& changed)
{
    auto display = openX11Display();
    if (!display) {
        std::fprintf(stderr, "%s\n", display.error().c_str());
        return;
    }
    xcb_connection_t* c = display->get();
    const xcb_window_t root = display->root();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, root, 0, nullptr);
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> pause(120, 280);
    for (std::uint32_t change = 0; !stop; ++change) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const std::uint32_t colour = change % 2 ? 0xF0E020 : 0x3070C0;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t box { 600, 400, 64, 64 };
        changed(Clock::now());
        xcb_poly_fill_rectangle(c, root, gc, 1, &box);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c))
            return;
    }
}

// User and system time of another process, from /proc.
double otherProcessSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

int stream(int seconds, int stillSeconds, int maxWidth, pid_t xserver)
{
    const pid_t painter = fork();
    if (painter == 0)
        _exit(paint());
    std::this_thread::sleep_for(500ms);

    PeekPhases phases([] { return std::make_unique<X11ScreenCapture>(); }, maxWidth);
    const auto measure = [&](const char* name, int length, bool start) {
        const double serverBefore = otherProcessSeconds(xserver);
        const auto figures = phases.measure(length, start);
        const double server = otherProcessSeconds(xserver) - serverBefore;
        const double perFrame = figures.frames ? 1000.0 / double(figures.frames) : 0;
        std::printf(
            "%s frames=%zu host_cpu_ms_per_frame=%.2f xserver_cpu_ms_per_frame=%.2f host_cpu_s=%.3f "
            "xserver_cpu_s=%.3f latency_p50_ms=%.2f latency_p99_ms=%.2f grab_cpu_p50_ms=%.2f first_packet_ms=%.1f "
            "bytes=%zu bytes_per_s=%.0f changes=%zu change_p50_ms=%.2f change_p95_ms=%.2f\n",
            name, figures.frames, figures.cpuSeconds * perFrame, server * perFrame, figures.cpuSeconds, server,
            figures.latencyP50Ms, figures.latencyP99Ms, figures.grabCpuP50Ms, figures.firstPacketMs, figures.bytes,
            double(figures.bytes) / length, figures.changes, figures.changeP50Ms, figures.changeP95Ms);
        std::fflush(stdout);
    };

    measure("moving", seconds, true);
    kill(painter, SIGKILL);
    waitpid(painter, nullptr, 0);
    // Let the last change go out before the still phase counts.
    std::this_thread::sleep_for(1s);
    measure("still", stillSeconds, false);
    std::atomic_bool stopChanging = false;
    std::thread changer(
        changeAtRandom, std::cref(stopChanging), [&phases](Clock::time_point when) { phases.noteChange(when); });
    measure("changes", seconds, false);
    stopChanging = true;
    changer.join();
    // A second start in the same process, to tell the cost of a start from that of the first one.
    phases.stop();
    measure("restart", 1, true);
    phases.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "paint")
        return paint();
    if (mode == "stream" && argc == 6) {
        QCoreApplication application(argc, argv);
        return stream(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), pid_t(std::stoi(argv[5])));
    }
    std::fprintf(stderr, "usage: %s paint | stream SECONDS STILL_SECONDS MAX_WIDTH XSERVER_PID\n", argv[0]);
    return 2;
}
