// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/FastReceiver.h"

#include "EventLoop.h"
#include "InputThread.h"
#include "core/crypto/FastWire.h"

#include <QUdpSocket>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using Event = FakeEventService::Event;
    using Move = FakeEventService::Move;
    using Wheel = FakeEventService::Wheel;

    SymmetricKey filledKey(std::uint8_t byte)
    {
        std::array<std::uint8_t, SymmetricKey::size> bytes;
        bytes.fill(byte);
        return SymmetricKey(bytes);
    }

    SessionKeys keysFrom(std::uint8_t seed)
    {
        return { filledKey(seed), filledKey(seed + 1), filledKey(seed + 2), filledKey(seed + 3), filledKey(seed + 4),
            "123456" };
    }

    Move movedTo(double x, double y)
    {
        return { { x, y } };
    }

    constexpr std::uint32_t phoneSid = 7;

    struct ReceiverTest : testing::Test {
        void SetUp() override { open(QHostAddress::LocalHost); }

        void open(const QHostAddress& address)
        {
            receiver = std::make_unique<FastReceiver>(queue, address);
            receiver->start([this](std::uint16_t reported) { port = reported; });
            ASSERT_TRUE(waitUntil([&] { return port != 0; }));
            ASSERT_TRUE(phone.bind(QHostAddress::LocalHost, 0));
            receiver->registerPeer(phoneSid, keys);
            settle();
        }

        // Lets the registrations posted so far take effect before the next datagram comes in.
        void settle()
        {
            queue.run([](InputInjector&) {});
        }

        Bytes motion(std::uint64_t counter, std::int16_t dx, std::int16_t dy = 0, std::int16_t sx = 0,
            std::int16_t sy = 0, std::uint32_t sid = phoneSid)
        {
            return FastWire::seal({ FastPacket::Kind::motion, dx, dy, sx, sy }, sid, counter, keys.udpPhoneToHost);
        }

        void send(const Bytes& datagram, QUdpSocket& from)
        {
            ASSERT_EQ(from.writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(datagram.size()),
                          QHostAddress::LocalHost, port),
                qint64(datagram.size()));
        }
        void send(const Bytes& datagram) { send(datagram, phone); }

        // Datagrams are taken in the order they were sent, so once the last one's events are there, so are the
        // events of every one before it.
        std::vector<Event> eventsOnceThereAre(std::size_t count)
        {
            EXPECT_TRUE(waitUntil([&] { return thread.events.events().size() >= count; }));
            return thread.events.events();
        }

        test::InputThread thread;
        ThreadedInputQueue queue { thread.backends() };
        std::unique_ptr<FastReceiver> receiver;
        std::atomic<std::uint16_t> port = 0;
        QUdpSocket phone;
        SessionKeys keys = keysFrom(0x10);
    };

    TEST_F(ReceiverTest, MotionIsScaledByAnEighthAndMovesBeforeItScrolls)
    {
        // A notch to the pixel, so that each whole pixel shows.
        queue.run([](InputInjector& injector) { injector.setPreferences(1, CommandKey::control); });
        send(motion(1, 12, -16, 0, 8));
        // Half a pixel waits in the injector for the next half.
        send(motion(2, 0, 0, 4, 0));
        send(motion(3, 0, 0, 4, 0));
        // All four zero: nothing to do, but the counter is spent.
        send(motion(4, 0, 0, 0, 0));
        send(motion(4, 8));
        send(motion(5, 8));
        EXPECT_EQ(eventsOnceThereAre(4),
            (std::vector<Event> { movedTo(101.5, 98), Wheel { 1, 0 }, Wheel { 0, 1 }, movedTo(102.5, 98) }));
    }

    TEST_F(ReceiverTest, CountersMustRisePerSessionIdAcrossSourcePorts)
    {
        QUdpSocket secondPort;
        ASSERT_TRUE(secondPort.bind(QHostAddress::LocalHost, 0));
        send(motion(1, 8));
        send(motion(1, 16));
        send(motion(3, 24));
        send(motion(2, 32));
        send(motion(3, 40), secondPort);
        send(motion(4, 48), secondPort);
        EXPECT_EQ(
            eventsOnceThereAre(3), (std::vector<Event> { movedTo(101, 100), movedTo(104, 100), movedTo(110, 100) }));
    }

    struct DropCase {
        const char* name;
        std::function<Bytes(ReceiverTest&)> datagram;
    };

    struct Dropped : ReceiverTest, testing::WithParamInterface<DropCase> { };

    TEST_P(Dropped, DatagramIsDroppedAndSpendsNoCounter)
    {
        send(GetParam().datagram(*this));
        send(motion(1, 8));
        EXPECT_EQ(eventsOnceThereAre(1), std::vector<Event> { movedTo(101, 100) });
    }

    Bytes altered(Bytes datagram, std::size_t at)
    {
        datagram[at] ^= 0x01;
        return datagram;
    }

    INSTANTIATE_TEST_SUITE_P(Datagram, Dropped,
        testing::Values(DropCase { "CounterZero", [](ReceiverTest& test) { return test.motion(0, 80); } },
            DropCase { "CiphertextAltered", [](ReceiverTest& test) { return altered(test.motion(1, 80), 14); } },
            DropCase { "TagAltered", [](ReceiverTest& test) { return altered(test.motion(1, 80), 36); } },
            DropCase { "CounterAltered", [](ReceiverTest& test) { return altered(test.motion(2, 80), 11); } },
            DropCase { "ShortByOne",
                [](ReceiverTest& test) {
                    Bytes datagram = test.motion(1, 80);
                    datagram.pop_back();
                    return datagram;
                } },
            DropCase { "LongByOne",
                [](ReceiverTest& test) {
                    Bytes datagram = test.motion(1, 80);
                    datagram.push_back(0);
                    return datagram;
                } },
            DropCase { "UnknownSessionId", [](ReceiverTest& test) { return test.motion(1, 80, 0, 0, 0, 8); } },
            DropCase { "SealedWithTheAnswerKey",
                [](ReceiverTest& test) {
                    return FastWire::seal(
                        { FastPacket::Kind::motion, 80, 0, 0, 0 }, phoneSid, 1, test.keys.udpHostToPhone);
                } }),
        [](const auto& tested) { return std::string(tested.param.name); });

    TEST_F(ReceiverTest, RegisteringAgainReplacesTheKeysAndStartsTheCounterOver)
    {
        send(motion(5, 8));
        ASSERT_EQ(eventsOnceThereAre(1).size(), 1u);
        const SessionKeys oldKeys = keys;
        keys = keysFrom(0x40);
        receiver->registerPeer(phoneSid, keys);
        settle();
        send(FastWire::seal({ FastPacket::Kind::motion, 80, 0, 0, 0 }, phoneSid, 6, oldKeys.udpPhoneToHost));
        send(motion(1, 16));
        EXPECT_EQ(eventsOnceThereAre(2), (std::vector<Event> { movedTo(101, 100), movedTo(103, 100) }));
    }

    TEST_F(ReceiverTest, UnregisteredSessionIdIsDropped)
    {
        send(motion(1, 8));
        ASSERT_EQ(eventsOnceThereAre(1).size(), 1u);
        receiver->unregisterPeer(phoneSid);
        receiver->registerPeer(9, keys);
        settle();
        send(motion(2, 80));
        send(motion(1, 16, 0, 0, 0, 9));
        EXPECT_EQ(eventsOnceThereAre(2), (std::vector<Event> { movedTo(101, 100), movedTo(103, 100) }));
    }

    // 100,000 datagrams of a session id that is not registered, in bursts of 5,000 sent as fast as the loopback
    // takes them, with a phone's 200 moves among them: the phone loses none, and the strangers move nothing. A burst
    // is what the socket's buffer holds, so that a receiver slowed by a busy machine or a sanitizer is still tried
    // for what it does with a flood, not for how fast the system schedules it.
    TEST_F(ReceiverTest, AFloodOfForeignDatagramsCostsThePhoneNoMotion)
    {
        const int stranger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(stranger, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Bytes junk = motion(1, 8, 0, 0, 0, 0xeeee);
        constexpr int junkCount = 100000, every = 500, burst = 5000;
        std::uint64_t counter = 0;
        for (int i = 1; i <= junkCount; ++i) {
            junk[FastWire::size - 1] = std::uint8_t(i);
            ::sendto(stranger, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (i % every == 0) {
                ++counter;
                send(motion(counter, counter % 2 ? 8 : -8));
            }
            if (i % burst == 0) {
                ASSERT_TRUE(waitUntil([&] { return thread.events.events().size() >= counter; }))
                    << "burst " << i / burst << ": " << thread.events.events().size() << " of " << counter << " moves";
            }
        }
        ::close(stranger);
        settle();
        EXPECT_EQ(thread.events.events().size(), std::size_t(junkCount / every));
    }

    struct Ping : ReceiverTest, testing::WithParamInterface<QHostAddress::SpecialAddress> {
        void SetUp() override { open(GetParam()); }
    };

    TEST_P(Ping, IsEchoedToItsSenderSealedWithTheAnswerKey)
    {
        const FastPacket ping { FastPacket::Kind::ping, 1, -2, 3, -4 };
        const Bytes sent = FastWire::seal(ping, phoneSid, 42, keys.udpPhoneToHost);
        send(sent);
        ASSERT_TRUE(waitUntil([&] { return phone.hasPendingDatagrams(); }));
        std::array<std::uint8_t, 64> buffer;
        const qint64 length = phone.readDatagram(reinterpret_cast<char*>(buffer.data()), qint64(buffer.size()));
        ASSERT_EQ(length, qint64(FastWire::size));
        const ByteView answer(buffer.data(), std::size_t(length));
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 12), Bytes(sent.begin(), sent.begin() + 12));
        const auto opened = FastWire::open(answer, keys.udpHostToPhone);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->first, 42u);
        EXPECT_EQ(opened->second, ping);

        // A ping moves nothing, and its counter is spent like any other.
        send(FastWire::seal({ FastPacket::Kind::motion, 8, 0, 0, 0 }, phoneSid, 42, keys.udpPhoneToHost));
        send(motion(43, 16));
        EXPECT_EQ(eventsOnceThereAre(1), std::vector<Event> { movedTo(102, 100) });
    }

    INSTANTIATE_TEST_SUITE_P(Datagram, Ping, testing::Values(QHostAddress::LocalHost, QHostAddress::Any),
        [](const auto& tested) { return std::string(tested.param == QHostAddress::Any ? "DualStack" : "Loopback"); });

    TEST(FastReceiverFailure, SocketThatCannotOpenReportsNoPortAndSaysWhy)
    {
        test::InputThread thread;
        ThreadedInputQueue queue(thread.backends());
        FastReceiver receiver(queue, QHostAddress(QStringLiteral("192.0.2.1"))); // not an address of this host
        std::atomic<bool> reported = false;
        receiver.start([&](std::uint16_t) { reported = true; });
        ASSERT_TRUE(waitUntil([&] { return !receiver.whyUnavailable().empty(); }));
        EXPECT_FALSE(reported);
    }

} // namespace
} // namespace tessil
