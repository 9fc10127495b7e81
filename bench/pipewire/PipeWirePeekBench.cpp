// SPDX-License-Identifier: GPL-3.0-or-later
// The screen peek from a PipeWire stream, for bench/pipewire-peek.sh, beside a private daemon:
//   bench_pipewire_peek paint WIDTH HEIGHT   a video source that changes its picture every 33 ms, its node id
//                                            on the first line; after SIGUSR1 its buffers carry no damage (a still
//                                            screen), until killed
//   bench_pipewire_peek stream NODE SECONDS STILL_SECONDS MAX_WIDTH SOURCE_PID
//                                            the streamer over the capture of that node; one line of figures per
//                                            phase: frames, CPU per frame, capture-to-packet latency p50 and p99,
//                                            the capture thread's CPU per grab (taking and converting), time to the
//                                            first packet, bytes per second
//   bench_pipewire_peek floor NODE SECONDS   the least a consumer of the stream can do: a stream of the same
//                                            formats that only takes each buffer and gives it back; frames and CPU
//                                            per frame
#include "PeekPhases.h"
#include "TestProducer.h"
#include "platform/pipewire/PipeWireScreenCapture.h"
#include "platform/pipewire/ScreenStreamParams.h"

#include <QCoreApplication>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tessil;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::atomic_bool still { false };

int paint(int width, int height)
{
    test::TestProducer producer(width, height, SPA_VIDEO_FORMAT_BGRx);
    if (producer.node() == 0) {
        std::fprintf(stderr, "the source did not reach PipeWire\n");
        return 1;
    }
    std::printf("%u\n", producer.node());
    std::fflush(stdout);
    std::signal(SIGUSR1, [](int) { still = true; });
    auto next = Clock::now();
    for (std::uint32_t frame = 0;; ++frame) {
        // The picture bench/screen-peek.sh paints on X11: bars 48 wide every 96 that move 12 pixels a frame and
        // change colour, over a dark background, and a 160x120 box crossing diagonally (without its frame counter).
        const int shift = int(frame * 12 % 96);
        const std::uint32_t barColour = 0x3070C0 + (frame % 64) * 0x020100;
        const int boxX = int(frame * 7 % std::uint32_t(width));
        const int boxY = int(frame * 4 % std::uint32_t(height));
        const auto pixel = [=](int x, int y) -> std::uint32_t {
            if (x >= boxX && x < boxX + 160 && y >= boxY && y < boxY + 120)
                return 0xF0E020;
            return (x + 96 - shift) % 96 < 48 ? barColour : 0x202830;
        };
        auto picture = test::TestProducer::Frame::picture(pixel);
        producer.paint(still ? picture.damaged({}) : picture);
        next += 33ms;
        std::this_thread::sleep_until(next);
    }
}

int stream(std::uint32_t node, int seconds, int stillSeconds, int maxWidth, pid_t source)
{
    const PipeWireTargetSource target = [node]() -> Result<PipeWireTarget, std::string> {
        return PipeWireTarget { UniqueFd {}, node, CaptureArea { 0, 0, 1920, 1080, 1 } };
    };
    PeekPhases phases([&] { return std::make_unique<PipeWireScreenCapture>(target); }, maxWidth);
    const auto measure = [&](const char* name, int length, bool start) {
        const auto figures = phases.measure(length, start);
        std::printf("%s frames=%zu cpu_ms_per_frame=%.2f cpu_s=%.3f latency_p50_ms=%.2f latency_p99_ms=%.2f "
                    "grab_cpu_p50_ms=%.2f first_packet_ms=%.1f bytes=%zu bytes_per_s=%.0f\n",
            name, figures.frames, figures.frames ? figures.cpuSeconds * 1000 / double(figures.frames) : 0,
            figures.cpuSeconds, figures.latencyP50Ms, figures.latencyP99Ms, figures.grabCpuP50Ms, figures.firstPacketMs,
            figures.bytes, double(figures.bytes) / length);
        std::fflush(stdout);
    };

    measure("moving", seconds, true);
    kill(source, SIGUSR1);
    // Let the last change go out before the still phase counts.
    std::this_thread::sleep_for(1s);
    measure("still", stillSeconds, false);
    phases.stop();
    measure("restart", 2, true);
    phases.stop();
    return 0;
}

// A consumer that takes each buffer and gives it back at once, on a thread loop as a player would.
int consumeOnly(std::uint32_t node, int seconds)
{
    pw_init(nullptr, nullptr);
    pw_thread_loop* loop = pw_thread_loop_new("floor", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    pw_thread_loop_start(loop);
    pw_thread_loop_lock(loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        std::fprintf(stderr, "cannot connect to PipeWire\n");
        return 1;
    }
    static std::atomic<std::size_t> frames { 0 };
    struct Data {
        pw_stream* stream = nullptr;
    } data;
    static const pw_stream_events events = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        // The same buffers and metadata as the capture asks for, so that the source allocates alike.
        e.param_changed = [](void* userData, std::uint32_t id, const spa_pod* param) {
            if (id != SPA_PARAM_Format || !param)
                return;
            std::uint8_t storage[1024];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
            const spa_pod* params[screenBufferParamCount];
            screenBufferParams(builder, params);
            pw_stream_update_params(static_cast<Data*>(userData)->stream, params, screenBufferParamCount);
        };
        e.process = [](void* userData) {
            auto* d = static_cast<Data*>(userData);
            while (pw_buffer* buffer = pw_stream_dequeue_buffer(d->stream)) {
                if (buffer->buffer->datas[0].chunk->size > 0)
                    ++frames;
                pw_stream_queue_buffer(d->stream, buffer);
            }
        };
        return e;
    }();
    data.stream = pw_stream_new(core, "floor",
        pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    spa_hook listener {};
    pw_stream_add_listener(data.stream, &listener, &events, &data);
    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* format = screenFormats(builder);
    pw_stream_connect(data.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
    pw_thread_loop_unlock(loop);

    std::this_thread::sleep_for(1s);
    const std::size_t framesBefore = frames;
    const double before = processSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = processSeconds() - before;
    const std::size_t counted = frames - framesBefore;
    std::printf("floor frames=%zu cpu_ms_per_frame=%.3f cpu_s=%.3f\n", counted,
        counted ? cpu * 1000 / double(counted) : 0, cpu);
    std::fflush(stdout);
    pw_thread_loop_stop(loop);
    pw_stream_destroy(data.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "paint" && argc == 4)
        return paint(std::stoi(argv[2]), std::stoi(argv[3]));
    if (mode == "stream" && argc == 7) {
        QCoreApplication application(argc, argv);
        return stream(std::uint32_t(std::stoul(argv[2])), std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]),
            pid_t(std::stoi(argv[6])));
    }
    if (mode == "floor" && argc == 4)
        return consumeOnly(std::uint32_t(std::stoul(argv[2])), std::stoi(argv[3]));
    std::fprintf(stderr,
        "usage: %s paint WIDTH HEIGHT | stream NODE SECONDS STILL_SECONDS MAX_WIDTH SOURCE_PID | floor NODE SECONDS\n",
        argv[0]);
    return 2;
}
