// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pipewire/PipeWireScreenCapture.h"

#include "EventLoop.h"
#include "platform/ffmpeg/H264Decoder.h"
#include "platform/wayland/TestPicture.h"
#include "support/PictureQuality.h"

#include <QProcess>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Beside a private headless mutter with one 1280x720 virtual monitor, whose own screen-cast interface (the one the
// desktop portal uses behind its consent) hands out the PipeWire stream of the monitor.

namespace tessil {

// Receives the stream's node id when mutter announces it.
class StreamAnnouncement : public QObject {
    Q_OBJECT
public:
    std::optional<std::uint32_t> node;

public Q_SLOTS:
    void added(uint id) { node = id; }
};

namespace {

    using namespace std::chrono_literals;
    using Status = ScreenCapture::Grab::Status;

    Bytes expectedRgb()
    {
        Bytes rgb(std::size_t(1280) * 720 * 3);
        for (int y = 0; y < 720; ++y) {
            for (int x = 0; x < 1280; ++x) {
                const auto pixel = test::testPicturePixel(x, y, 1280, 720);
                auto* p = &rgb[(std::size_t(y) * 1280 + std::size_t(x)) * 3];
                p[0] = std::uint8_t(pixel >> 16);
                p[1] = std::uint8_t(pixel >> 8);
                p[2] = std::uint8_t(pixel);
            }
        }
        return rgb;
    }

    TEST(MutterScreenCastTest, MonitorStreamShowsThePaintedWindowAndAStillScreenGivesNothing)
    {
        QProcess window;
        window.start(QStringLiteral(TESSIL_TEST_WINDOW), { "org.example.Painter", "Picture", "fullscreen" });
        ASSERT_TRUE(waitUntil([&] { return window.canReadLine(); })) << "the test window did not show";

        const QString service = QStringLiteral("org.gnome.Mutter.ScreenCast");
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusInterface screenCast(service, QStringLiteral("/org/gnome/Mutter/ScreenCast"), service, bus);
        const QDBusReply<QDBusObjectPath> session = screenCast.call(QStringLiteral("CreateSession"), QVariantMap {});
        ASSERT_TRUE(session.isValid()) << session.error().message().toStdString();
        QDBusInterface sessionCalls(service, session.value().path(), service + QStringLiteral(".Session"), bus);
        // The primary monitor, the cursor as metadata.
        const QDBusReply<QDBusObjectPath> stream = sessionCalls.call(QStringLiteral("RecordMonitor"), QString(),
            QVariantMap { { QStringLiteral("cursor-mode"), QVariant::fromValue(2u) } });
        ASSERT_TRUE(stream.isValid()) << stream.error().message().toStdString();
        StreamAnnouncement announcement;
        ASSERT_TRUE(bus.connect(service, stream.value().path(), service + QStringLiteral(".Stream"),
            QStringLiteral("PipeWireStreamAdded"), &announcement, SLOT(added(uint))));
        const QDBusReply<void> started = sessionCalls.call(QStringLiteral("Start"));
        ASSERT_TRUE(started.isValid()) << started.error().message().toStdString();
        ASSERT_TRUE(waitUntil([&] { return announcement.node.has_value(); })) << "mutter announced no stream";

        PipeWireScreenCapture capture([&]() -> Result<PipeWireTarget, std::string> {
            return PipeWireTarget { UniqueFd {}, *announcement.node, CaptureArea { 0, 0, 1280, 720, 1 } };
        });
        auto area = capture.open();
        ASSERT_TRUE(area) << capture.failure();
        EXPECT_EQ(area->pointPixelScale, 1);
        capture.setOutputSize(1280, 720);
        const auto first = capture.grab(false);
        ASSERT_EQ(first.status, Status::picture) << capture.failure();
        EXPECT_EQ(first.picture->width, 1280);
        EXPECT_EQ(first.picture->height, 720);
        // The window covers the monitor once mutter has drawn it fullscreen.
        const Bytes expected = expectedRgb();
        double quality = test::psnr(toRgb(*first.picture).rgb, expected);
        const auto shownBy = std::chrono::steady_clock::now() + 5s;
        while (quality < 30 && std::chrono::steady_clock::now() < shownBy) {
            const auto grab = capture.grab(false);
            ASSERT_NE(grab.status, Status::ended) << capture.failure();
            if (grab.status == Status::picture)
                quality = test::psnr(toRgb(*grab.picture).rgb, expected);
            std::this_thread::sleep_for(33ms);
        }
        std::printf("PSNR of the painted window through mutter's screen cast: %.1f dB\n", quality);
        EXPECT_GE(quality, 30.0);

        // Nothing moves on the virtual monitor: after what the start sent, no picture comes.
        auto picturesWithin = [&](std::chrono::milliseconds span) {
            int pictures = 0;
            const auto end = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < end) {
                const auto grab = capture.grab(false);
                EXPECT_NE(grab.status, Status::ended) << capture.failure();
                pictures += grab.status == Status::picture;
                std::this_thread::sleep_for(33ms);
            }
            return pictures;
        };
        for (int round = 0; round < 10 && picturesWithin(300ms) > 0; ++round) { }
        EXPECT_EQ(picturesWithin(1000ms), 0);
        EXPECT_EQ(capture.grab(true).status, Status::picture);

        // Stopping the session takes the stream away: the capture ends.
        sessionCalls.call(QStringLiteral("Stop"));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        Status status = Status::unchanged;
        while (status != Status::ended && std::chrono::steady_clock::now() < deadline) {
            status = capture.grab(false).status;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(status, Status::ended);
        std::printf("ended: %s\n", capture.failure().c_str());
        window.kill();
        window.waitForFinished();
    }

} // namespace
} // namespace tessil

#include "MutterScreenCastTest.moc"
