// SPDX-License-Identifier: GPL-3.0-or-later
// The screen peek on a display of its own, for bench/screen-peek.sh:
//   bench_screen_peek paint                  changes the whole screen every 33 ms (moving bars and a frame
//                                            counter) until killed
//   bench_screen_peek stream SECONDS STILL_SECONDS MAX_WIDTH XSERVER_PID
// stream runs the streamer while a painter child changes the screen, then with the painter stopped, and prints
// one line of figures per phase: frames, host CPU per frame, the X server's CPU per frame, capture-to-packet
// latency p50 and p99 (with the capture thread's CPU time for taking and converting a picture, which is what
// the latency comes to on an idle machine, before the encoding), time to the first packet and bytes per second.
#include "platform/ffmpeg/H264Encoder.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ScreenCapture.h"
#include "screen/LiveScreenStreamer.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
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

double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Times each picture from the start of its grab; the packet handler reads the times on the same thread.
class TimedCapture final : public ScreenCapture {
public:
    TimedCapture(std::unique_ptr<ScreenCapture> inner, Clock::time_point* grabStart, double* grabCpu)
        : m_inner(std::move(inner))
        , m_grabStart(grabStart)
        , m_grabCpu(grabCpu)
    { }
    Result<CaptureArea, CaptureFailure> open() override { return m_inner->open(); }
    void setOutputSize(int width, int height) override { m_inner->setOutputSize(width, height); }
    Grab grab(bool evenIfUnchanged) override
    {
        const auto start = Clock::now();
        const double cpu = threadSeconds();
        auto grab = m_inner->grab(evenIfUnchanged);
        if (grab.status == Grab::Status::picture) {
            *m_grabStart = start;
            *m_grabCpu = (threadSeconds() - cpu) * 1000;
        }
        return grab;
    }

private:
    std::unique_ptr<ScreenCapture> m_inner;
    Clock::time_point* m_grabStart;
    double* m_grabCpu;
};

struct Phase {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> latencies;
    std::vector<double> grabCpu;
    std::size_t bytes = 0;
    std::optional<Clock::time_point> firstPacket;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

int stream(int seconds, int stillSeconds, int maxWidth, pid_t xserver)
{
    const pid_t painter = fork();
    if (painter == 0)
        _exit(paint());
    std::this_thread::sleep_for(500ms);

    Clock::time_point grabStart;
    double grabCpu = 0;
    LiveScreenStreamer streamer(
        [&grabStart, &grabCpu] {
            return std::make_unique<TimedCapture>(std::make_unique<X11ScreenCapture>(), &grabStart, &grabCpu);
        },
        &H264Encoder::create);
    Phase* phase = nullptr;
    std::mutex phaseMutex;
    streamer.setHandlers(
        [&](Bytes bytes, ScreenStreamer::Done done) {
            const auto now = Clock::now();
            {
                std::lock_guard lock(phaseMutex);
                if (phase) {
                    phase->latencies.push_back(std::chrono::duration<double, std::milli>(now - grabStart).count());
                    phase->grabCpu.push_back(grabCpu);
                    phase->bytes += bytes.size();
                    if (!phase->firstPacket)
                        phase->firstPacket = now;
                }
            }
            done();
        },
        [] { std::fprintf(stderr, "the capture stopped by itself\n"); });

    const auto measure = [&](const char* name, int length, bool start) {
        Phase current;
        {
            std::lock_guard lock(phaseMutex);
            phase = &current;
        }
        const double hostBefore = processSeconds();
        const double serverBefore = otherProcessSeconds(xserver);
        const auto began = Clock::now();
        if (start) {
            std::promise<StreamStart> started;
            streamer.start(maxWidth, [&started](StreamStart result) { started.set_value(result); });
            if (started.get_future().get() != StreamStart::started) {
                std::fprintf(stderr, "the streamer did not start\n");
                std::exit(1);
            }
        }
        std::this_thread::sleep_until(began + std::chrono::seconds(length));
        const double host = processSeconds() - hostBefore;
        const double server = otherProcessSeconds(xserver) - serverBefore;
        std::lock_guard lock(phaseMutex);
        phase = nullptr;
        const auto frames = current.latencies.size();
        const double perFrame = frames ? 1000.0 / double(frames) : 0;
        std::printf(
            "%s frames=%zu host_cpu_ms_per_frame=%.2f xserver_cpu_ms_per_frame=%.2f host_cpu_s=%.3f "
            "xserver_cpu_s=%.3f latency_p50_ms=%.2f latency_p99_ms=%.2f grab_cpu_p50_ms=%.2f first_packet_ms=%.1f "
            "bytes=%zu bytes_per_s=%.0f\n",
            name, frames, host * perFrame, server * perFrame, host, server, percentile(current.latencies, 0.5),
            percentile(current.latencies, 0.99), percentile(current.grabCpu, 0.5),
            current.firstPacket ? std::chrono::duration<double, std::milli>(*current.firstPacket - began).count()
                                : -1.0,
            current.bytes, double(current.bytes) / length);
        std::fflush(stdout);
    };

    measure("moving", seconds, true);
    kill(painter, SIGKILL);
    waitpid(painter, nullptr, 0);
    // Let the last change go out before the still phase counts.
    std::this_thread::sleep_for(1s);
    measure("still", stillSeconds, false);
    // A second start in the same process, to tell the cost of a start from that of the first one.
    streamer.stop();
    measure("restart", 1, true);
    streamer.stop();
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
