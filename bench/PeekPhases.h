// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ffmpeg/H264Encoder.h"
#include "screen/LiveScreenStreamer.h"
#include "screen/ScreenCapture.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessil {

// CPU time of this process, user and system, in seconds.
inline double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread, in seconds.
inline double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// The peek's streamer, H.264 through FFmpeg, over the captures the factory makes, measured in phases: from the
// start of each picture's grab to its packet, the grab's CPU time, the bytes sent and when the first packet came.
class PeekPhases {
public:
    struct Figures {
        std::size_t frames = 0;
        // Of this whole process, during the phase.
        double cpuSeconds = 0;
        double latencyP50Ms = 0;
        double latencyP99Ms = 0;
        double grabCpuP50Ms = 0;
        // From the phase's start; -1 without a packet.
        double firstPacketMs = -1;
        std::size_t bytes = 0;
        // From a change of the screen (noteChange) to the first packet after it.
        std::size_t changes = 0;
        double changeP50Ms = 0;
        double changeP95Ms = 0;
    };

    PeekPhases(ScreenCaptureFactory captures, int maxWidth)
        : m_streamer(
            [this, captures = std::move(captures)] {
                return std::make_unique<TimedCapture>(captures(), &m_grabStart, &m_grabCpu);
            },
            &H264Encoder::create)
        , m_maxWidth(maxWidth)
    {
        m_streamer.setHandlers(
            [this](Bytes bytes, ScreenStreamer::Done done) {
                const auto now = Clock::now();
                {
                    std::lock_guard lock(m_mutex);
                    if (m_phase) {
                        m_phase->latencies.push_back(
                            std::chrono::duration<double, std::milli>(now - m_grabStart).count());
                        m_phase->grabCpu.push_back(m_grabCpu);
                        m_phase->bytes += bytes.size();
                        if (!m_phase->firstPacket)
                            m_phase->firstPacket = now;
                        if (m_change) {
                            m_phase->changes.push_back(
                                std::chrono::duration<double, std::milli>(now - *m_change).count());
                            m_change.reset();
                        }
                    }
                }
                done();
            },
            [] { std::fprintf(stderr, "the capture stopped by itself\n"); });
    }

    // One phase of `seconds`; start: the streamer is started first (and the program ends if it cannot be).
    Figures measure(int seconds, bool start)
    {
        Phase current;
        {
            std::lock_guard lock(m_mutex);
            m_phase = &current;
        }
        const double before = processSeconds();
        const auto began = Clock::now();
        if (start) {
            std::promise<StreamStart> started;
            m_streamer.start(m_maxWidth, [&started](StreamStart result) { started.set_value(result); });
            if (started.get_future().get() != StreamStart::started) {
                std::fprintf(stderr, "the streamer did not start\n");
                std::exit(1);
            }
        }
        std::this_thread::sleep_until(began + std::chrono::seconds(seconds));
        Figures figures;
        figures.cpuSeconds = processSeconds() - before;
        std::lock_guard lock(m_mutex);
        m_phase = nullptr;
        figures.frames = current.latencies.size();
        figures.latencyP50Ms = percentile(current.latencies, 0.5);
        figures.latencyP99Ms = percentile(current.latencies, 0.99);
        figures.grabCpuP50Ms = percentile(current.grabCpu, 0.5);
        if (current.firstPacket)
            figures.firstPacketMs = std::chrono::duration<double, std::milli>(*current.firstPacket - began).count();
        figures.bytes = current.bytes;
        figures.changes = current.changes.size();
        figures.changeP50Ms = percentile(current.changes, 0.5);
        figures.changeP95Ms = percentile(current.changes, 0.95);
        return figures;
    }

    // The screen is about to change: the next packet is timed from now.
    void noteChange(std::chrono::steady_clock::time_point when)
    {
        std::lock_guard lock(m_mutex);
        m_change = when;
    }

    void stop() { m_streamer.stop(); }

private:
    using Clock = std::chrono::steady_clock;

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
        int changeDescriptor() override { return m_inner->changeDescriptor(); }
        bool changedSinceGrab() override { return m_inner->changedSinceGrab(); }

    private:
        std::unique_ptr<ScreenCapture> m_inner;
        Clock::time_point* m_grabStart;
        double* m_grabCpu;
    };

    struct Phase {
        std::vector<double> latencies;
        std::vector<double> grabCpu;
        std::size_t bytes = 0;
        std::optional<Clock::time_point> firstPacket;
        std::vector<double> changes;
    };

    // Written and read on the capture thread.
    Clock::time_point m_grabStart;
    double m_grabCpu = 0;
    std::mutex m_mutex;
    Phase* m_phase = nullptr; // guarded by m_mutex
    std::optional<Clock::time_point> m_change; // guarded by m_mutex
    // Last, so that it stops before what its handlers use goes.
    LiveScreenStreamer m_streamer;
    int m_maxWidth;
};

} // namespace tessil
