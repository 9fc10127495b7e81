// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandScreenCapture.h"
#include "platform/wayland/WaylandEventService.h"

#include "TestPicture.h"
#include "screen/ScreenCaptureSuite.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

// Beside a headless sway of its own (one 1280x720 output, no borders), whose only window is the test client's,
// painted with the test picture over the whole output.

namespace tessil {
namespace {

    constexpr int width = 1280;
    constexpr int height = 720;

    Bytes expectedRgb()
    {
        Bytes rgb(std::size_t(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto pixel = test::testPicturePixel(x, y, width, height);
                auto* p = &rgb[(std::size_t(y) * width + std::size_t(x)) * 3];
                p[0] = std::uint8_t(pixel >> 16);
                p[1] = std::uint8_t(pixel >> 8);
                p[2] = std::uint8_t(pixel);
            }
        }
        return rgb;
    }

    // The wrapper's sway, whose only window is the test client's, painted with the test picture over the output.
    class SwayDisplay {
    public:
        void open()
        {
            m_window.start(QStringLiteral(TESSIL_TEST_WINDOW), { "org.example.Painter", "Picture" });
            ASSERT_TRUE(waitUntil([&] { return m_window.canReadLine(); })) << "the test window did not show";
            // The window's buffer reaches the output at the compositor's next frame, which nothing announces to a
            // client: a capture of its own (so that the one under test sees its first picture) looks until the
            // bright band at the top right is there.
            WaylandScreenCapture probe;
            ASSERT_TRUE(probe.open());
            probe.setOutputSize(tessil::width, tessil::height);
            ASSERT_TRUE(waitUntil([&] {
                auto grab = probe.grab(true);
                return grab.status == ScreenCapture::Grab::Status::picture
                    && grab.picture->y[std::size_t(80) * tessil::width + 1200] > 180;
            })) << "the painted window never reached the output";
            auto area = m_capture.open();
            ASSERT_TRUE(area);
            EXPECT_EQ(area->width, tessil::width);
            EXPECT_EQ(area->height, tessil::height);
            EXPECT_EQ(area->pointPixelScale, 1);
        }
        ~SwayDisplay()
        {
            m_window.kill();
            m_window.waitForFinished();
        }
        ScreenCapture& capture() { return m_capture; }
        int width() const { return tessil::width; }
        int height() const { return tessil::height; }
        // The window shows its one picture from the start.
        Bytes show(int) { return expectedRgb(); }
        // Only this program's own input tells where the pointer is.
        void expectPointerAtRest(const ScreenCapture::Grab&) const { }
        // The yellow band at the top right is bright, the gradient's dark end at the bottom left is dark.
        static constexpr test::Scaled scaled { 640, 360, { 600, 40, 180 }, { 5, 340, 30 } };
        Point movePointer()
        {
            m_events.emplace();
            m_events->moveTo({ 700, 450 });
            return { 700, 450 };
        }

    private:
        QProcess m_window;
        WaylandScreenCapture m_capture;
        std::optional<WaylandEventService> m_events;
    };

} // namespace

namespace test {
    INSTANTIATE_TYPED_TEST_SUITE_P(Sway, ScreenCaptureTest, SwayDisplay);
} // namespace test

namespace {

    TEST(WaylandScreenCaptureLostTest, NoCompositorToConnectTo)
    {
        const QByteArray saved = qgetenv("WAYLAND_DISPLAY");
        qputenv("WAYLAND_DISPLAY", "tessil-no-such-display");
        WaylandScreenCapture capture;
        auto area = capture.open();
        qputenv("WAYLAND_DISPLAY", saved);
        ASSERT_FALSE(area);
        EXPECT_EQ(area.error(), CaptureFailure::noDisplay);
    }

} // namespace
} // namespace tessil
