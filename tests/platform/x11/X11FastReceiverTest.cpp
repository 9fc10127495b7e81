// SPDX-License-Identifier: GPL-3.0-or-later
// The datagram path end to end on a real display: sealed datagrams over loopback move and scroll the X pointer
// through the input thread and XTEST, as another client sees it.
#include "input/FastReceiver.h"

#include "EventLoop.h"
#include "RecordingWindow.h"
#include "core/crypto/FastWire.h"
#include "platform/none/NoneBackends.h"
#include "platform/x11/X11EventService.h"

#include <QUdpSocket>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using Position = std::pair<int, int>;

    SymmetricKey filledKey(std::uint8_t byte)
    {
        std::array<std::uint8_t, SymmetricKey::size> bytes;
        bytes.fill(byte);
        return SymmetricKey(bytes);
    }

    constexpr std::uint32_t phoneSid = 0x5e55;
    // The display the wrapper starts.
    constexpr int screenWidth = 1440;
    constexpr int screenHeight = 900;

    class X11FastReceiverTest : public testing::Test {
    protected:
        void SetUp() override
        {
            warpTo(700, 400);
            receiver = std::make_unique<FastReceiver>(queue, QHostAddress::LocalHost);
            receiver->start([this](std::uint16_t reported) { port = reported; });
            ASSERT_TRUE(waitUntil([&] { return port != 0; })) << receiver->whyUnavailable();
            ASSERT_TRUE(phone.bind(QHostAddress::LocalHost, 0));
            receiver->registerPeer(phoneSid, keys);
            // The registration takes effect before the first datagram comes in.
            queue.run([](InputInjector&) {});
            ASSERT_EQ(queue.whyUnavailable(), "");
        }

        void TearDown() override { receiver.reset(); }

        void warpTo(int x, int y)
        {
            xcb_warp_pointer(
                window.connection(), XCB_WINDOW_NONE, window.root(), 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
            xcb_flush(window.connection());
            ASSERT_EQ(pointer(), Position(x, y));
        }

        Position pointer() { return pointerPosition(window.connection(), window.root()); }

        // The next counter, unless one is given.
        void send(std::int16_t dx, std::int16_t dy, std::int16_t sx = 0, std::int16_t sy = 0,
            std::optional<std::uint64_t> counter = std::nullopt)
        {
            const std::uint64_t used = counter.value_or(++lastCounter);
            const Bytes datagram
                = FastWire::seal({ FastPacket::Kind::motion, dx, dy, sx, sy }, phoneSid, used, keys.udpPhoneToHost);
            ASSERT_EQ(datagram.size(), FastWire::size);
            ASSERT_EQ(phone.writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(datagram.size()),
                          QHostAddress::LocalHost, port),
                qint64(datagram.size()));
        }

        // Datagrams are handled in the order they were sent, so once the last one has moved the pointer, every
        // one before it has been dealt with.
        ::testing::AssertionResult pointerReaches(Position expected)
        {
            if (waitUntil([&] { return pointer() == expected; }, std::chrono::seconds(5)))
                return ::testing::AssertionSuccess();
            const auto [x, y] = pointer();
            return ::testing::AssertionFailure() << "pointer at (" << x << ", " << y << "), expected ("
                                                 << expected.first << ", " << expected.second << ")";
        }

        // Made first: the window is over the whole screen and sees the wheel clicks.
        RecordingWindow window;
        ThreadedInputQueue queue { {
            .events = [] { return std::make_unique<X11EventService>(); },
            .actions = [](EventService&) { return std::make_unique<NoneDesktopActions>(); },
        } };
        std::unique_ptr<FastReceiver> receiver;
        std::atomic<std::uint16_t> port = 0;
        QUdpSocket phone;
        SessionKeys keys { filledKey(1), filledKey(2), filledKey(3), filledKey(4), filledKey(5), "123456" };
        std::uint64_t lastCounter = 0;
    };

    TEST_F(X11FastReceiverTest, MotionMovesThePointerInEighthsOfAPixelAndCarriesTheFractions)
    {
        send(80, -40);
        ASSERT_TRUE(pointerReaches({ 710, 395 }));
        send(-8 * 300, 8 * 200);
        ASSERT_TRUE(pointerReaches({ 410, 595 }));
        // Half a pixel twice: the first half must not be lost to rounding.
        send(4, 0);
        send(4, 0);
        send(0, 8);
        EXPECT_TRUE(pointerReaches({ 411, 596 }));
    }

    TEST_F(X11FastReceiverTest, ReplayedAndStaleDatagramsDoNotMoveThePointerAgain)
    {
        send(80, 0, 0, 0, 5);
        ASSERT_TRUE(pointerReaches({ 710, 400 }));
        send(80, 0, 0, 0, 5);
        send(0, 80, 0, 0, 4);
        send(0, 0, 0, 0, 1);
        // Sent after the replays, so once it has moved the pointer, the replays have had their chance.
        send(8, 0, 0, 0, 6);
        EXPECT_TRUE(pointerReaches({ 711, 400 }));
    }

    struct EdgeCase {
        const char* name;
        std::int16_t dx;
        std::int16_t dy;
        Position clamped;
        // Back from the edge: the position kept is the clamped one, not the one asked for.
        Position afterStepBack;
    };

    struct Edge : X11FastReceiverTest, testing::WithParamInterface<EdgeCase> { };

    TEST_P(Edge, MotionPastTheScreenEdgeStopsAtIt)
    {
        const auto& tested = GetParam();
        send(tested.dx, tested.dy);
        ASSERT_TRUE(pointerReaches(tested.clamped));
        send(tested.dx > 0 ? -80 : tested.dx < 0 ? 80 : 0, tested.dy > 0 ? -80 : tested.dy < 0 ? 80 : 0);
        EXPECT_TRUE(pointerReaches(tested.afterStepBack));
    }

    INSTANTIATE_TEST_SUITE_P(Datagram, Edge,
        testing::Values(EdgeCase { "Right", 32767, 0, { screenWidth - 1, 400 }, { screenWidth - 11, 400 } },
            EdgeCase { "Left", -32767, 0, { 0, 400 }, { 10, 400 } },
            EdgeCase { "Bottom", 0, 32767, { 700, screenHeight - 1 }, { 700, screenHeight - 11 } },
            EdgeCase { "TopLeftCorner", -32767, -32767, { 0, 0 }, { 10, 10 } }),
        [](const auto& tested) { return std::string(tested.param.name); });

    TEST_F(X11FastReceiverTest, ScrollingClicksTheWheelOncePerNotchAfterMoving)
    {
        // 15 pixels a notch. Vertical first: positive is up, the wheel's button 4.
        send(0, 0, 0, 8 * 15);
        send(0, 0, 0, -8 * 30);
        // Ten pixels, then five: the notch comes with the second datagram.
        send(0, 0, 8 * 10, 0);
        send(0, 0, 8 * 5, 0);
        // Moves, then scrolls, in one datagram.
        send(80, 0, -8 * 15, 0);
        ASSERT_TRUE(window.waitUntil([&] { return window.buttons().size() >= 10; }));
        std::vector<std::uint8_t> pressed;
        for (const auto& button : window.buttons()) {
            if (button.press)
                pressed.push_back(button.button);
        }
        EXPECT_EQ(pressed, (std::vector<std::uint8_t> { 4, 5, 5, 6, 7 }));
        EXPECT_EQ(window.buttons().size(), 10u) << "each click is a press and a release";
        EXPECT_EQ(window.buttons().back(), (ReceivedButton { 7, false, 710, 400 }));
    }

} // namespace
} // namespace tessil
