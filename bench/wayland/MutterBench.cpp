// SPDX-License-Identifier: GPL-3.0-or-later
// GNOME's input path on the headless mutter of scripts/with-gnome.sh, with wev as the receiving application:
// motion at 1,000 a second until wev prints it (p50, p99), as sealed datagrams through the receiver and the input
// thread into mutter's own remote desktop session, beside the floor of the same session's absolute motion called
// directly.

#include "DatagramPath.h"
#include "PointerLatency.h"
#include "platform/mutter/MutterEventService.h"
#include "platform/mutter/MutterSession.h"

#include "WevRecorder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

using namespace tessil;

namespace {

// A clipboard of this process alone: the motions measured here paste nothing, but the input queue serves only an
// event service that says everything types.
class ProcessPasteBoard final : public PasteBoard {
public:
    std::string text() override { return m_text; }
    void place(const std::string& text) override { m_text = text; }
    bool holdsPlaced() override { return true; }
    bool restore(const std::string& text) override
    {
        m_text = text;
        return true;
    }
    std::string whyUnavailable() const override { return {}; }

private:
    std::string m_text;
};

// Where wev's window lies on the monitor: where the pointer was put, less where wev saw it in its window.
std::optional<Point> offsetAt(testing::WevRecorder& wev, EventService& events, Point at)
{
    const auto mark = wev.events().size();
    events.moveTo(at);
    std::optional<Point> offset;
    wev.waitUntil([&](const std::vector<testing::WevEvent>&) {
        for (const auto& event : wev.of("wl_pointer", mark)) {
            const auto found = event.text.find("x, y: ");
            if (event.name != "motion" || found == std::string::npos)
                continue;
            const auto xy = event.text.substr(found + 6);
            offset = Point { at.x - std::stod(xy), at.y - std::stod(xy.substr(xy.find(", ") + 2)) };
        }
        return offset.has_value();
    });
    return offset;
}

// Mutter scales a window in as it maps it: the offset holds once two points a pixel apart give the same one.
std::optional<Point> windowOffset(testing::WevRecorder& wev, EventService& events, Point at)
{
    QElapsedTimer waiting;
    waiting.start();
    while (waiting.elapsed() < 5000) {
        const auto first = offsetAt(wev, events, { at.x + 1, at.y });
        const auto second = offsetAt(wev, events, at);
        if (first && second && *first == *second)
            return second;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    auto session = std::make_shared<MutterSession>(QDBusConnection::sessionBus());
    session->request();
    QElapsedTimer opening;
    opening.start();
    while (session->snapshot().state == MutterSession::State::opening && opening.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (session->snapshot().state != MutterSession::State::started) {
        std::printf("no mutter session: %s\n", session->whyNot().c_str());
        return 1;
    }
    std::printf("mutter's session opened in %lld ms\n", static_cast<long long>(opening.elapsed()));
    MutterEventService events(session, nullptr, nullptr);
    testing::WevRecorder wev;
    if (!wev.waitUntilReady([&] { events.moveTo({ 640, 360 }); })) {
        std::printf("wev did not get the pointer and the keyboard\n");
        return 1;
    }
    // The injector takes the pointer to start at the middle of the monitor (mutter does not say where it is), so
    // both runs start there; the steps run 250 pixels right of it, within wev's window.
    const Point start { 640, 360 };
    const auto offset = windowOffset(wev, events, start);
    if (!offset) {
        std::printf("wev saw no motion\n");
        return 1;
    }
    const auto path = steps(1000, 250);

    const auto stream = session->snapshot().stream;
    Point at = start;
    const auto floor = pointerLatencies(
        wev, start, path,
        [&](std::size_t i) {
            at.x += path[i].dx;
            at.y += path[i].dy;
            return session->send("NotifyPointerMotionAbsolute", { stream, at.x, at.y });
        },
        *offset);
    report("floor: mutter's absolute motion called directly, 1,000/s", floor, path.size());

    events.moveTo(start);
    DatagramPath datagrams([session] {
        return std::make_unique<MutterEventService>(session, nullptr, std::make_unique<ProcessPasteBoard>());
    });
    if (auto why = datagrams.open(); !why.empty()) {
        std::printf("no datagram path: %s\n", why.c_str());
        return 1;
    }
    datagrams.prepare(path);
    const auto sent = pointerLatencies(
        wev, start, path, [&](std::size_t i) { return datagrams.send(i); }, *offset);
    report("datagrams over loopback to mutter's pointer, 1,000/s", sent, path.size());
    if (!floor.empty() && !sent.empty())
        std::printf("datagram p99 above the floor: %.0f µs\n", percentile(sent, 0.99) - percentile(floor, 0.99));
    return 0;
}
