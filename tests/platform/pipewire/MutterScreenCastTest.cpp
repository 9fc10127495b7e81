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

    // One screen cast of the primary monitor through mutter's own interface, the cursor as metadata, and the
    // capture of its stream.
    struct Cast {
        QString session;
        StreamAnnouncement announcement;
        std::unique_ptr<PipeWireScreenCapture> capture;
        std::string failure;

        static constexpr const char* service = "org.gnome.Mutter.ScreenCast";

        bool start()
        {
            QDBusConnection bus = QDBusConnection::sessionBus();
            const QString name = QString::fromLatin1(service);
            QDBusInterface screenCast(name, QStringLiteral("/org/gnome/Mutter/ScreenCast"), name, bus);
            const QDBusReply<QDBusObjectPath> created
                = screenCast.call(QStringLiteral("CreateSession"), QVariantMap {});
            if (!created.isValid())
                return failed("CreateSession: " + created.error().message().toStdString());
            session = created.value().path();
            QDBusInterface calls(name, session, name + QStringLiteral(".Session"), bus);
            const QDBusReply<QDBusObjectPath> stream = calls.call(QStringLiteral("RecordMonitor"), QString(),
                QVariantMap { { QStringLiteral("cursor-mode"), QVariant::fromValue(2u) } });
            if (!stream.isValid())
                return failed("RecordMonitor: " + stream.error().message().toStdString());
            bus.connect(name, stream.value().path(), name + QStringLiteral(".Stream"),
                QStringLiteral("PipeWireStreamAdded"), &announcement, SLOT(added(uint)));
            const QDBusReply<void> started = calls.call(QStringLiteral("Start"));
            if (!started.isValid())
                return failed("Start: " + started.error().message().toStdString());
            if (!waitUntil([&] { return announcement.node.has_value(); }))
                return failed("mutter announced no stream");
            capture = std::make_unique<PipeWireScreenCapture>([this]() -> Result<PipeWireTarget, std::string> {
                return PipeWireTarget { UniqueFd {}, *announcement.node, CaptureArea { 0, 0, 1280, 720, 1 } };
            });
            auto area = capture->open();
            if (!area)
                return failed(capture->failure());
            capture->setOutputSize(1280, 720);
            return true;
        }
        void stop()
        {
            const QString name = QString::fromLatin1(service);
            QDBusInterface(name, session, name + QStringLiteral(".Session"), QDBusConnection::sessionBus())
                .call(QStringLiteral("Stop"));
        }
        bool failed(std::string why)
        {
            failure = std::move(why);
            return false;
        }
    };

    TEST(MutterScreenCastTest, MonitorStreamShowsThePaintedWindowAndAStillScreenGivesNothing)
    {
        QProcess window;
        window.start(QStringLiteral(TESSIL_TEST_WINDOW), { "org.example.Painter", "Picture", "fullscreen" });
        ASSERT_TRUE(waitUntil([&] { return window.canReadLine(); })) << "the test window did not show";

        // A new cast starts with the monitor as it is. On a screen that stays still mutter 43 may leave a cast at a
        // frame of the window's opening animation, as seen here, so casts are made until one starts with the window
        // drawn whole.
        const Bytes expected = expectedRgb();
        double quality = 0;
        std::unique_ptr<Cast> cast;
        for (int attempt = 0; attempt < 20 && quality < 30; ++attempt) {
            if (cast) {
                cast->stop();
                std::this_thread::sleep_for(100ms);
            }
            cast = std::make_unique<Cast>();
            ASSERT_TRUE(cast->start()) << cast->failure;
            const auto first = cast->capture->grab(false);
            ASSERT_EQ(first.status, Status::picture) << cast->capture->failure();
            ASSERT_EQ(first.picture->width, 1280);
            ASSERT_EQ(first.picture->height, 720);
            quality = test::psnr(toRgb(*first.picture).rgb, expected);
        }
        std::printf("PSNR of the painted window through mutter's screen cast: %.1f dB\n", quality);
        EXPECT_GE(quality, 30.0);
        PipeWireScreenCapture& capture = *cast->capture;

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
        cast->stop();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        Status status = Status::unchanged;
        while (status != Status::ended && std::chrono::steady_clock::now() < deadline) {
            status = capture.grab(false).status;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(status, Status::ended);
        window.kill();
        window.waitForFinished();
    }

} // namespace
} // namespace tessil

#include "MutterScreenCastTest.moc"
