// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pipewire/PipeWireScreenCapture.h"
#include "platform/pipewire/PipeWireScreenStreamer.h"

#include "TestProducer.h"
#include "core/video/VideoAssembler.h"
#include "core/video/VideoPacket.h"
#include "platform/ffmpeg/H264Decoder.h"
#include "platform/wayland/TestPicture.h"
#include "screen/ScreenCaptureSuite.h"
#include "screen/StreamedPackets.h"
#include "support/PictureQuality.h"

#include <spa/param/video/raw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QString>

#include <sys/socket.h>
#include <sys/un.h>

// Beside a private PipeWire daemon and WirePlumber (scripts/with-pipewire.sh), with a video source of the test's
// own standing in for a compositor's screen cast.

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using Status = ScreenCapture::Grab::Status;
    using Frame = test::TestProducer::Frame;

    // Checks a PipeWire screen capture end to end against painted pictures whose pixels can be
    // computed. A producer's node reaches the capture through a callback, the capture is opened,
    // the producer is waited on until it streams, and painted frames are then compared with what
    // grab() hands back. That order matters: paint() fails unless the producer is streaming, which
    // it becomes once the capture is linked to it. An adapter runs the shared suite, fixture tests
    // cover cursor, damage and endings, and the tests outside the fixture set up their own source
    // for formats, scaling, failed opens and the streamer.
    constexpr int width = 1280;
    constexpr int height = 720;
    // Packed as alpha, red, green, blue from the top byte down. Green is zero, so the luma below
    // has no green term: 16 + ((16830 + 6375 + 128) >> 8) = 16 + 91 = 107.
    constexpr std::uint32_t magenta = 0xffff00ff;
    // BT.601 limited-range luma of opaque magenta.
    constexpr int magentaLuma = 16 + ((66 * 255 + 25 * 255 + 128) >> 8);

    // A plain function, so that it can be handed as a pointer both to Frame::picture and to rgbOf,
    // which keeps the painted and the expected picture the same.
    std::uint32_t painted(int x, int y)
    {
        return test::testPicturePixel(x, y, width, height);
    }
    // The painted picture with its colour bands in reverse order: a different screen.
    std::uint32_t reversed(int x, int y)
    {
        // Column 0 reads column 1279 of the painted picture and the other way round; rows stay
        // where they are.
        return test::testPicturePixel(width - 1 - x, y, width, height);
    }

    // Packs the pixels without row padding, three bytes each in red, green, blue order, and drops
    // the alpha. That is the layout psnr() compares with the converted grabs.
    Bytes rgbOf(std::uint32_t (*pixel)(int, int))
    {
        Bytes rgb(std::size_t(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto p = pixel(x, y);
                auto* out = &rgb[(std::size_t(y) * width + std::size_t(x)) * 3];
                out[0] = std::uint8_t(p >> 16);
                out[1] = std::uint8_t(p >> 8);
                out[2] = std::uint8_t(p);
            }
        }
        return rgb;
    }

    // The source's stream, placed at (100, 50) on the desktop.
    PipeWireTargetSource sourceOf(const std::unique_ptr<test::TestProducer>& producer)
    {
        // Holds a reference to the caller's unique_ptr, not to the producer, so the pointer must
        // outlive the callback, while the producer may be reset before a call. A call after that
        // reports "no source" instead of following a null pointer.
        return [&producer]() -> Result<PipeWireTarget, std::string> {
            if (!producer)
                return fail(std::string("no source"));
            // The descriptor is left empty here; PipeWireRemoteTest covers a target that brings
            // its own connection.
            return PipeWireTarget { UniqueFd {}, producer->node(), CaptureArea { 100, 50, width, height, 1 } };
        };
    }

    // Reads the Y plane with the picture's width as its stride, so x and y are pixels of the
    // picture as sent, after any scaling. The bounds are the caller's to keep.
    int luma(const I420Picture& picture, int x, int y)
    {
        return picture.y[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)];
    }

    // The source's stream, painted as a compositor's screen cast would be.
    class PipeWireDisplay {
    public:
        // The node is checked first because 0 means the producer never got one. Waiting for
        // streaming comes last, since the source streams only once a consumer is linked. A failed
        // ASSERT leaves just this function, not the test that called it.
        void open()
        {
            ASSERT_NE(producer->node(), 0u) << "the test source did not reach PipeWire";
            auto area = m_capture.open();
            ASSERT_TRUE(area) << m_capture.failure();
            EXPECT_EQ(area->x, 100);
            // The qualifier is needed: inside the class, width alone names the member function and
            // not the constant.
            EXPECT_EQ(area->width, tessil::width);
            EXPECT_EQ(area->pointPixelScale, 1);
            ASSERT_TRUE(producer->waitStreaming()) << "the capture was not linked to the source";
        }
        ScreenCapture& capture() { return m_capture; }
        int width() const { return tessil::width; }
        int height() const { return tessil::height; }
        // The argument is ignored, so each call paints the same picture. The RGB bytes returned
        // are what a grab should look like.
        Bytes show(int)
        {
            // An EXPECT, because ASSERT macros return without a value and cannot be used in a
            // function that returns one.
            EXPECT_TRUE(producer->paint(Frame::picture(painted)));
            return rgbOf(painted);
        }
        // Without cursor metadata, as when the compositor draws the cursor itself, the pointer is reported at the
        // centre.
        void expectPointerAtRest(const ScreenCapture::Grab& grab) const
        {
            // Half the picture added to the area's origin: 100 + 640 = 740 and 50 + 360 = 410.
            EXPECT_EQ(grab.pointerX, 100 + tessil::width / 2);
            EXPECT_EQ(grab.pointerY, 50 + tessil::height / 2);
        }
        // The yellow band at the top right is bright, the gradient's dark end at the bottom left is dark.
        static constexpr test::Scaled scaled { 640, 360, { 600, 40, 180 }, { 5, 340, 30 } };
        // A buffer with only the cursor's position, as compositors send when just the pointer moves.
        Point movePointer()
        {
            // A side of 0 sends a position without a bitmap. The point returned is in desktop
            // coordinates, (800, 500), while the metadata counts from the picture's corner.
            EXPECT_TRUE(producer->paint(Frame::cursorOnly({ 700, 450, magenta, 0 })));
            return { 100 + 700, 50 + 450 };
        }

        // Declared before the capture, which is therefore destroyed first, while the source and
        // the pointer its callback refers to still exist.
        std::unique_ptr<test::TestProducer> producer
            = std::make_unique<test::TestProducer>(tessil::width, tessil::height, SPA_VIDEO_FORMAT_BGRx);

    private:
        PipeWireScreenCapture m_capture { sourceOf(producer) };
    };

} // namespace

namespace test {
    // Placed in namespace test because the macro uses names that the suite's registration
    // generated there.
    INSTANTIATE_TYPED_TEST_SUITE_P(PipeWire, ScreenCaptureTest, PipeWireDisplay);
} // namespace test

namespace {

    // Starts each test with a BGRx source already linked and streaming, so that a test only has to
    // set the output size and paint. As in the adapter, the producer is declared first and so
    // outlives the capture.
    class PipeWireScreenCaptureTest : public testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_NE(producer->node(), 0u) << "the test source did not reach PipeWire";
            auto area = capture.open();
            ASSERT_TRUE(area) << capture.failure();
            EXPECT_EQ(area->x, 100);
            EXPECT_EQ(area->width, width);
            EXPECT_EQ(area->pointPixelScale, 1);
            ASSERT_TRUE(producer->waitStreaming()) << "the capture was not linked to the source";
        }

        // Grabs as the streamer's ticks do until a picture comes or the time is up, counting the grabs before.
        ScreenCapture::Grab nextPicture(int* unchanged = nullptr, std::chrono::milliseconds timeout = 5s)
        {
            // A steady clock, so that a change of the system time can neither cut the wait short
            // nor stretch it.
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while (std::chrono::steady_clock::now() < deadline) {
                const auto grab = capture.grab(false);
                // Anything but unchanged ends the wait, an ended capture included. Callers
                // therefore have to check the status before they touch the picture.
                if (grab.status != Status::unchanged)
                    return grab;
                if (unchanged)
                    ++*unchanged;
                std::this_thread::sleep_for(5ms);
            }
            // Time is up. The hidden-buffer test relies on a default Grab having the status
            // unchanged.
            return {};
        }

        std::unique_ptr<test::TestProducer> producer
            = std::make_unique<test::TestProducer>(width, height, SPA_VIDEO_FORMAT_BGRx);
        PipeWireScreenCapture capture { sourceOf(producer) };
    };

    // Keeps the first picture, without a cursor, as the reference. It then moves the cursor twice
    // and compares the last picture with that reference plus one cursor square, so a leftover at
    // the old place shows as a difference.
    TEST_F(PipeWireScreenCaptureTest, CursorMetadataIsDrawnAndMovesWithoutLeavingATrace)
    {
        capture.setOutputSize(width, height);
        // A picture without cursor metadata, as when the compositor draws the cursor itself: the pointer is
        // reported at the centre.
        ASSERT_TRUE(producer->paint(Frame::picture(painted)));
        // The first picture is expected from a single grab. Later ones go through nextPicture(),
        // as a grab may come before the new buffer has been taken in.
        auto grab = capture.grab(false);
        ASSERT_EQ(grab.status, Status::picture) << capture.failure();
        EXPECT_EQ(grab.pointerX, 100 + width / 2);
        EXPECT_EQ(grab.pointerY, 50 + height / 2);
        // A copy, because grab is assigned again below and this picture is still needed at the
        // end.
        const I420Picture clean = *grab.picture;

        // A buffer with only the cursor, as compositors send when just the pointer moves.
        ASSERT_TRUE(producer->paint(Frame::cursorOnly({ 300, 200, magenta, 16 })));
        grab = nextPicture();
        ASSERT_EQ(grab.status, Status::picture) << capture.failure();
        EXPECT_EQ(grab.pointerX, 100 + 300);
        EXPECT_EQ(grab.pointerY, 50 + 200);
        // The 16-pixel cursor has its hotspot at 8, so it covers 292 to 307 across and 192 to 207
        // down. (300, 200) is its middle, (293, 193) lies just inside the corner and (310, 210)
        // just outside it, where the picture must be untouched.
        EXPECT_NEAR(luma(*grab.picture, 300, 200), magentaLuma, 2);
        EXPECT_NEAR(luma(*grab.picture, 293, 193), magentaLuma, 2);
        EXPECT_EQ(luma(*grab.picture, 310, 210), luma(clean, 310, 210));

        // The position alone moves the image last sent; where it was, the screen shows again exactly.
        ASSERT_TRUE(producer->paint(Frame::picture(painted).damaged({}).with({ 700, 500, magenta, 0 })));
        // The frame declares no damage, so the move of the cursor is the only news in it.
        grab = nextPicture();
        ASSERT_EQ(grab.status, Status::picture) << capture.failure();
        EXPECT_EQ(grab.pointerX, 100 + 700);
        EXPECT_NEAR(luma(*grab.picture, 700, 500), magentaLuma, 2);
        // Only the new cursor's square differs from the picture without a cursor.
        I420Picture expected = clean;
        // Copies a square of one plane, with the stride given per plane because the chroma planes
        // are half as wide as the luma plane.
        const auto copySquare = [](Bytes& to, const Bytes& from, int stride, int left, int top, int side) {
            for (int y = top; y < top + side; ++y)
                for (int x = left; x < left + side; ++x)
                    to[std::size_t(y) * std::size_t(stride) + std::size_t(x)]
                        = from[std::size_t(y) * std::size_t(stride) + std::size_t(x)];
        };
        // The hotspot at 8 puts the corner at (700 - 8, 500 - 8) = (692, 492). In the chroma
        // planes the position and the side halve, to (346, 246) and 8.
        copySquare(expected.y, grab.picture->y, width, 692, 492, 16);
        copySquare(expected.u, grab.picture->u, width / 2, 346, 246, 8);
        copySquare(expected.v, grab.picture->v, width / 2, 346, 246, 8);
        // An exact comparison, without the tolerance used for the cursor's colour: outside the
        // square even an error of one step would be a trace.
        EXPECT_TRUE(expected.y == grab.picture->y && expected.u == grab.picture->u && expected.v == grab.picture->v);

        // A position far past the screen's edges (the compositor's to give, any 32-bit value) keeps the pointer on
        // the area.
        ASSERT_TRUE(producer->paint(
            Frame::cursorOnly({ std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), magenta, 0 })));
        grab = nextPicture();
        ASSERT_EQ(grab.status, Status::picture) << capture.failure();
        // The right limit is the area's width itself, 100 + 1280 = 1380, and the upper limit its
        // top edge, 50.
        EXPECT_EQ(grab.pointerX, 100 + width);
        EXPECT_EQ(grab.pointerY, 50);
    }

    // Buffers that must not show: the picture in them is another, so showing one would be seen.
    struct HiddenCase {
        // Also used as the suffix of the test's name, so only letters, digits and underscores will
        // do.
        const char* name;
        Frame frame;
    };

    class PipeWireHiddenBufferTest : public PipeWireScreenCaptureTest,
                                     public testing::WithParamInterface<HiddenCase> { };

    // The hidden frames carry the mirrored picture. One that slipped through would change the
    // status at once, and one that was quietly stored would show in the later picture or key
    // frame.
    TEST_P(PipeWireHiddenBufferTest, GivesNoPictureUntilTheScreenChanges)
    {
        capture.setOutputSize(width, height);
        // The cursor sits at the same place in every frame of this test, so pointer movement
        // cannot be what makes a picture appear.
        ASSERT_TRUE(producer->paint(Frame::picture(painted).with({ 640, 360, magenta, 0 })));
        ASSERT_EQ(capture.grab(false).status, Status::picture) << capture.failure();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(producer->paint(GetParam().frame));
        // Nothing to show, however long the grabs go on.
        int unchanged = 0;
        // Here running out of time is the pass: 500 ms of grabs must bring no picture and no end
        // of the capture.
        EXPECT_EQ(nextPicture(&unchanged, 500ms).status, Status::unchanged);
        // Guards against passing without a single grab having been made.
        EXPECT_GT(unchanged, 0);

        // Only the 8x8 corner is declared damaged, while the pixel checked below is at (40, 40),
        // outside it. If a hidden buffer had been kept as the screen's content, it could still be
        // seen there.
        ASSERT_TRUE(
            producer->paint(Frame::picture(painted).damaged({ { 0, 0, 8, 8 } }).with({ 640, 360, magenta, 0 })));
        const auto grab = nextPicture();
        ASSERT_EQ(grab.status, Status::picture) << capture.failure();
        // The red band at the left, not the yellow one that the hidden buffers hold there.
        EXPECT_LT(luma(*grab.picture, 40, 40), 100);

        // A picture already handed out is not handed out again while nothing is painted.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(capture.grab(false).status, Status::unchanged);
        // A key frame asked for comes from the last picture.
        const auto key = capture.grab(true);
        ASSERT_EQ(key.status, Status::picture);
        // The repeated picture must be the painted one too, not something kept from a hidden
        // buffer.
        EXPECT_LT(luma(*key.picture, 40, 40), 100);
    }

    INSTANTIATE_TEST_SUITE_P(Buffers, PipeWireHiddenBufferTest,
        testing::Values(
            HiddenCase { "NothingDamaged", Frame::picture(reversed).damaged({}).with({ 640, 360, magenta, 0 }) },
            HiddenCase { "Corrupted", Frame::picture(reversed).markedCorrupted().with({ 640, 360, magenta, 0 }) }),
        [](const testing::TestParamInfo<HiddenCase>& param) { return param.param.name; });

    // The output is half the source in each direction, so the cursor's centre falls on (150, 100)
    // and its 16 pixels become 8.
    TEST_F(PipeWireScreenCaptureTest, ScaledPictureHasTheCursorAtItsScale)
    {
        capture.setOutputSize(640, 360);
        ASSERT_TRUE(producer->paint(Frame::picture(painted).with({ 300, 200, magenta, 16 })));
        const auto grab = capture.grab(false);
        ASSERT_EQ(grab.status, Status::picture) << capture.failure();
        // The pointer stays in desktop points and does not follow the output size: 400, not 100 +
        // 150.
        EXPECT_EQ(grab.pointerX, 100 + 300);
        EXPECT_NEAR(luma(*grab.picture, 150, 100), magentaLuma, 2);
        // (146, 96) is the first pixel of the scaled cursor, 150 - 4 and 100 - 4. It ends at (153,
        // 103), so (155, 105) is outside.
        EXPECT_NEAR(luma(*grab.picture, 146, 96), magentaLuma, 2);
        EXPECT_NE(luma(*grab.picture, 155, 105), magentaLuma);
    }

    TEST_F(PipeWireScreenCaptureTest, SourceGoingAwayEndsTheCapture)
    {
        capture.setOutputSize(width, height);
        ASSERT_TRUE(producer->paint(Frame::picture(painted)));
        ASSERT_EQ(capture.grab(false).status, Status::picture) << capture.failure();
        producer.reset();
        // The loss of the node may take a moment to arrive, so unchanged grabs are passed over
        // until the end is seen.
        EXPECT_EQ(nextPicture().status, Status::ended);
        // The end is lasting: even a request for a key frame, which otherwise repeats the last
        // picture, gets no picture now.
        EXPECT_EQ(capture.grab(true).status, Status::ended);
        EXPECT_FALSE(capture.failure().empty());
        std::printf("ended: %s\n", capture.failure().c_str());
    }

    TEST_F(PipeWireScreenCaptureTest, SizeChangeEndsTheCapture)
    {
        capture.setOutputSize(width, height);
        ASSERT_TRUE(producer->paint(Frame::picture(painted)));
        ASSERT_EQ(capture.grab(false).status, Status::picture) << capture.failure();
        // The producer offers a format of another size on the stream that is already linked,
        // instead of starting a new one.
        producer->resize(1920, 1080);
        EXPECT_EQ(nextPicture().status, Status::ended);
        EXPECT_EQ(capture.failure(), "the screen changed size");
    }

    // Each pixel format the compositors send, blue first or red first, with or without alpha.
    struct FormatCase {
        const char* name;
        // The SPA constant for the order of the bytes in memory, given both to the source's format
        // offer and to its painting.
        std::uint32_t format;
    };

    // Not built on the fixture, which has already opened a BGRx source by the time a test body
    // runs.
    class PipeWireFormatTest : public testing::TestWithParam<FormatCase> { };

    TEST_P(PipeWireFormatTest, PictureHasTheColoursPainted)
    {
        auto producer = std::make_unique<test::TestProducer>(width, height, GetParam().format);
        ASSERT_NE(producer->node(), 0u) << "the test source did not reach PipeWire";
        PipeWireScreenCapture capture(sourceOf(producer));
        ASSERT_TRUE(capture.open()) << capture.failure();
        ASSERT_TRUE(producer->waitStreaming()) << "the capture was not linked to the source";
        capture.setOutputSize(width, height);
        ASSERT_TRUE(producer->paint(Frame::picture(painted)));
        const auto grab = capture.grab(false);
        ASSERT_EQ(grab.status, Status::picture) << capture.failure();
        // Compares the whole picture in RGB. The conversion to I420 and back loses a little, so
        // equality cannot be asked for. 30 dB allows a mean squared error of about 65, as 255 *
        // 255 / 1000 = 65.
        const double quality = test::psnr(toRgb(*grab.picture).rgb, rgbOf(painted));
        EXPECT_GE(quality, 30.0) << "red and blue swapped?";
    }

    INSTANTIATE_TEST_SUITE_P(Formats, PipeWireFormatTest,
        testing::Values(FormatCase { "BGRx", SPA_VIDEO_FORMAT_BGRx }, FormatCase { "BGRA", SPA_VIDEO_FORMAT_BGRA },
            FormatCase { "RGBx", SPA_VIDEO_FORMAT_RGBx }, FormatCase { "RGBA", SPA_VIDEO_FORMAT_RGBA }),
        [](const testing::TestParamInfo<FormatCase>& param) { return param.param.name; });

    TEST(PipeWireScaledDesktopTest, PointerIsInTheDesktopsPointsWhereThePictureHasMorePixels)
    {
        // A desktop scaled by 2: the monitor is 640x360 points at (1000, 0), its picture 1280x720 pixels.
        auto producer = std::make_unique<test::TestProducer>(width, height, SPA_VIDEO_FORMAT_BGRx);
        ASSERT_NE(producer->node(), 0u) << "the test source did not reach PipeWire";
        PipeWireScreenCapture capture([&producer]() -> Result<PipeWireTarget, std::string> {
            // The area's size is in points and smaller than the picture. The scale of 1 given here
            // is expected to be replaced at open() by 1280 / 640 = 2.
            return PipeWireTarget { UniqueFd {}, producer->node(), CaptureArea { 1000, 0, 640, 360, 1 } };
        });
        auto area = capture.open();
        ASSERT_TRUE(area) << capture.failure();
        EXPECT_EQ(area->pointPixelScale, 2);
        ASSERT_TRUE(producer->waitStreaming()) << "the capture was not linked to the source";
        capture.setOutputSize(width, height);
        ASSERT_TRUE(producer->paint(Frame::picture(painted).with({ 300, 200, magenta, 16 })));
        const auto grab = capture.grab(false);
        ASSERT_EQ(grab.status, Status::picture) << capture.failure();
        // The metadata's position is in picture pixels, so (300, 200) halves to (150, 100) points
        // before the area's origin is added. The cursor is still drawn at (300, 200), since the
        // output has the picture's full size.
        EXPECT_EQ(grab.pointerX, 1000 + 150);
        EXPECT_EQ(grab.pointerY, 100);
        EXPECT_NEAR(luma(*grab.picture, 300, 200), magentaLuma, 2);
    }

    // A connected socket to the daemon, as a portal's OpenPipeWireRemote hands out.
    UniqueFd connectToDaemon()
    {
        // Close-on-exec, so that a program started meanwhile does not inherit the connection.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/pipewire-0";
        // Cuts a path that is too long and still ends it with a zero, so such a path shows up as a
        // failed connect and not as a write past the field.
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            return {};
        return fd;
    }

    // The producer connects before the variable is changed, so only the capture's own connection
    // is put to the test.
    TEST(PipeWireRemoteTest, StreamIsReachedThroughTheDescriptorGiven)
    {
        auto producer = std::make_unique<test::TestProducer>(width, height, SPA_VIDEO_FORMAT_BGRx);
        ASSERT_NE(producer->node(), 0u) << "the test source did not reach PipeWire";
        PipeWireScreenCapture capture([&]() -> Result<PipeWireTarget, std::string> {
            // Each call opens a new socket, whose ownership moves into the target.
            UniqueFd remote = connectToDaemon();
            if (!remote)
                return fail(std::string("cannot connect to pipewire-0"));
            return PipeWireTarget { std::move(remote), producer->node(), CaptureArea { 0, 0, width, height, 1 } };
        });
        // No session daemon to fall back on: only the descriptor leads to it.
        qputenv("PIPEWIRE_REMOTE", "tessil-no-such-remote");
        auto area = capture.open();
        // Undone before the result is asserted, because a failed ASSERT would return and leave
        // later tests in this process with the wrong remote.
        qunsetenv("PIPEWIRE_REMOTE");
        ASSERT_TRUE(area) << capture.failure();
        ASSERT_TRUE(producer->waitStreaming()) << "the capture was not linked to the source";
        capture.setOutputSize(width, height);
        ASSERT_TRUE(producer->paint(Frame::picture(painted)));
        EXPECT_EQ(capture.grab(false).status, Status::picture) << capture.failure();
    }

    // The source offers YUY2 and nothing else, so there is no common format to agree on, and the
    // link cannot be set up.
    TEST(PipeWireScreenCaptureOpenTest, FormatNotTakenFailsWithTheReason)
    {
        auto producer = std::make_unique<test::TestProducer>(width, height, SPA_VIDEO_FORMAT_YUY2);
        ASSERT_NE(producer->node(), 0u) << "the test source did not reach PipeWire";
        PipeWireScreenCapture capture(sourceOf(producer));
        auto area = capture.open();
        ASSERT_FALSE(area);
        EXPECT_EQ(area.error(), CaptureFailure::failed);
        // Looks only for the list of accepted formats, which leaves the rest of the message free
        // to change.
        EXPECT_NE(capture.failure().find("BGRx, BGRA, RGBx or RGBA"), std::string::npos) << capture.failure();
    }

    TEST(PipeWireScreenCaptureOpenTest, NodeThatIsNotThereFailsWithTheReason)
    {
        PipeWireScreenCapture capture([]() -> Result<PipeWireTarget, std::string> {
            // An id picked to be absent from the test's daemon. It has to turn up in the message
            // in plain digits.
            return PipeWireTarget { UniqueFd {}, 4'000'000, CaptureArea { 0, 0, width, height, 1 } };
        });
        auto area = capture.open();
        ASSERT_FALSE(area);
        EXPECT_EQ(area.error(), CaptureFailure::failed);
        EXPECT_EQ(capture.failure(), "there is no node 4000000 on the PipeWire daemon");
    }

    TEST(PipeWireScreenCaptureOpenTest, NoStreamFailsWithTheSourcesReason)
    {
        PipeWireScreenCapture capture([]() -> Result<PipeWireTarget, std::string> {
            return fail(std::string("the user refused to share the screen"));
        });
        auto area = capture.open();
        ASSERT_FALSE(area);
        EXPECT_EQ(area.error(), CaptureFailure::failed);
        // The callback's own words must come through unaltered, as they are the reason a user can
        // act on.
        EXPECT_EQ(capture.failure(), "the user refused to share the screen");
    }

    using Received = test::StreamedPackets;

    // Follows a stream through its whole life: a key packet with the painted picture, silence
    // while the screen is still, a packet for a pointer move, and one stop when the source goes.
    TEST(PipeWireScreenStreamerTest, SendsThePaintedPictureThenOnlyChangesAndStopsWhenTheSourceGoes)
    {
        auto producer = std::make_unique<test::TestProducer>(width, height, SPA_VIDEO_FORMAT_BGRx);
        ASSERT_NE(producer->node(), 0u) << "the test source did not reach PipeWire";
        Received received;
        auto streamer = makePipeWireScreenStreamer(sourceOf(producer));
        // Recording is set up before the start, so that the first packets and the start's result
        // are not missed.
        received.record(*streamer);
        received.start(*streamer, 1280);
        // The stream starts once the capture's side is linked; the first picture is waited for by the start.
        ASSERT_TRUE(producer->waitStreaming()) << "the capture was not linked to the source";
        ASSERT_TRUE(producer->paint(Frame::picture(painted).with({ 640, 360, magenta, 0 })));
        // The start's result and the first packet are both awaited, since the lines below use
        // both.
        ASSERT_TRUE(received.waitFor([](Received& r) { return r.started.has_value() && !r.packets.empty(); }));
        ASSERT_EQ(*received.started, StreamStart::started);

        VideoPacket first;
        {
            // The recorder is shared with the streamer's side, so the packet is copied out under
            // the lock and decoded without it.
            std::lock_guard lock(received.mutex);
            first = received.packets.front();
        }
        // Decoding has to be possible from the first packet on, which needs a key frame.
        ASSERT_TRUE(first.isKey);
        // (100 + 640 - 100) / 1280 of the width, and (50 + 360 - 50) / 720 of the height.
        EXPECT_EQ(first.cursorX, 32767);
        EXPECT_EQ(first.cursorY, 32767);
        VideoAssembler assembler;
        auto sample = assembler.sample(first);
        ASSERT_TRUE(sample);
        H264Decoder decoder;
        auto decoded = decoder.decode(*sample);
        ASSERT_TRUE(decoded) << decoded.error().text;
        const RgbImage image = toRgb(*decoded);
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        const double quality = test::psnr(image.rgb, rgbOf(painted));
        std::printf("PSNR of the painted picture through PipeWire, encoding and decoding: %.1f dB\n", quality);
        EXPECT_GE(quality, 30.0);

        // The encoder may still let out what it holds; then a still screen sends nothing.
        received.waitFor([](Received&) { return false; }, 300ms);
        const std::size_t settled = received.count();
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(producer->paint(Frame::picture(painted).damaged({}).with({ 640, 360, magenta, 0 })));
        // Waits a full second for a packet beyond the settled count; here the timeout is the
        // expected outcome.
        EXPECT_FALSE(received.waitFor([settled](Received& r) { return r.packets.size() > settled; }, 1s))
            << "a still screen sent a packet";

        // The pointer alone moving is news, and the packet says where it went.
        ASSERT_TRUE(producer->paint(Frame::cursorOnly({ 1280 / 4, 720 / 4, magenta, 0 })));
        ASSERT_TRUE(received.waitFor([settled](Received& r) { return r.packets.size() > settled; }));
        {
            std::lock_guard lock(received.mutex);
            // The pointer is at a quarter of each side, and 65535 / 4 = 16383.75 is rounded down.
            EXPECT_EQ(received.packets.back().cursorX, 16383);
            EXPECT_EQ(received.packets.back().cursorY, 16383);
            // Checked before the source is removed, so that the stop awaited below can only come
            // from its going away.
            EXPECT_EQ(received.stops, 0);
        }

        producer.reset();
        EXPECT_TRUE(received.waitFor([](Received& r) { return r.stops == 1; }));
    }

} // namespace
} // namespace tessil
