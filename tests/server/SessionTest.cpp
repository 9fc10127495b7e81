// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/Session.h"

#include "EventLoop.h"

#include "core/crypto/SecureSession.h"
#include "core/wire/Wire.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>

namespace tessil {
namespace {

    // Fills the whole key with one byte value, so the session's side and the phone's side of a
    // test can build equal keys from a small number.
    SymmetricKey key(std::uint8_t fill)
    {
        std::array<std::uint8_t, SymmetricKey::size> bytes;
        bytes.fill(fill);
        return SymmetricKey(bytes);
    }

    SessionKeys testKeys()
    {
        // The order matters: the fixture's phone seals with key(1) and opens with key(2), so the
        // session must open with the first and seal with the second. Swapping them here without
        // swapping phoneSealer and phoneOpener makes the frames of both directions unreadable.
        return { key(1), key(2), key(3), key(4), key(5), "123456" };
    }

    Bytes line(const Handshake& record)
    {
        // The result includes the closing 0x0A, which helloOfSize subtracts again when it counts
        // the bytes before it.
        return *record.line();
    }

    // Joins lines and frames so that a test can hand them to the socket in one write, which lets
    // the session find several of them in one read.
    Bytes concat(std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    const Handshake hello = hs::Hello { .version = 3, .deviceID = "id", .deviceName = "Phone", .commit = Bytes(32, 7) };
    const Handshake reveal = hs::Reveal { .pub = Bytes(32, 9), .hasKey = false };

    // A session on one end of a loopback connection; the test writes and reads the other end.
    class SessionTest : public testing::Test {
    protected:
        void SetUp() override
        {
            // No port is given, so the system picks a free one and serverPort() below tells which;
            // test runs side by side do not collide.
            ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
            client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
            // Both ends have to be ready: nextPendingConnection() returns null while nothing is
            // pending, and the client must be connected before a test writes.
            ASSERT_TRUE(waitUntil(
                [&] { return listener.hasPendingConnections() && client.state() == QAbstractSocket::ConnectedState; }));
            // With clientReads off the bytes stay in the socket. Together with a small read buffer
            // this lets the system's buffers fill up, which is how two tests below make a peer
            // that does not read.
            QObject::connect(&client, &QTcpSocket::readyRead, [this] {
                if (!clientReads)
                    return;
                auto data = client.readAll();
                received.insert(received.end(), data.begin(), data.end());
            });
            QObject::connect(&client, &QTcpSocket::disconnected, [this] { clientClosed = true; });
            session = std::make_unique<Session>(listener.nextPendingConnection(), *X25519KeyPair::generate());
            session->start({
                .handshake =
                    [this](const Handshake& record) {
                        // The record is stored before the hook runs, so a hook that installs keys,
                        // or a test waiting on the count, already finds it in the list.
                        records.push_back(record);
                        if (onRecord)
                            onRecord(record);
                    },
                .message =
                    [this](const Message& message) {
                        messages.push_back(message);
                        if (onMessage)
                            onMessage(message);
                    },
                .closed = [this] { ++closes; },
            });
        }

        void write(ByteView bytes)
        {
            client.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        }

        // Installs the test keys when the reveal line arrives, as the server does.
        void installOnReveal()
        {
            // install() is called from inside the handshake callback, while the session is still
            // handling the reveal line. The message count is taken directly after it returns, so
            // it shows how many frames were delivered during install() itself.
            onRecord = [this](const Handshake& record) {
                if (record.as<hs::Reveal>()) {
                    session->install(testKeys());
                    messagesWhenInstalled = messages.size();
                }
            };
        }

        // Members are destroyed in reverse order, so the session goes before the client and the
        // listener it was connected through.
        QTcpServer listener;
        QTcpSocket client;
        std::unique_ptr<Session> session;
        std::function<void(const Handshake&)> onRecord;
        std::function<void(const Message&)> onMessage;
        std::vector<Handshake> records;
        std::vector<Message> messages;
        std::size_t messagesWhenInstalled = 0;
        int closes = 0;
        Bytes received;
        bool clientClosed = false;
        bool clientReads = true;
        // The phone's side of the frame stream.
        FrameSealer phoneSealer { key(1) };
        // Opens what the session seals. It keeps an unfinished frame between calls, so a test may
        // feed it whatever a read happened to return.
        FrameOpener phoneOpener { key(2), Session::maxFrame };
    };

    TEST_F(SessionTest, KeepsAnUnfinishedLineUntilItsEndArrives)
    {
        const Bytes second = line(reveal);
        const auto half = static_cast<std::ptrdiff_t>(second.size() / 2);
        // One write carries a whole line and half of the next. The session has to deliver the
        // first at once and hold the rest, neither dropping it nor taking it for a broken record.
        write(concat({ line(hello), Bytes(second.begin(), second.begin() + half) }));
        // The second half is written only after the first record has arrived; otherwise both
        // halves could be read together and the split would go untested.
        ASSERT_TRUE(waitUntil([&] { return records.size() == 1; }));
        write(Bytes(second.begin() + half, second.end()));
        ASSERT_TRUE(waitUntil([&] { return records.size() == 2; }));
        EXPECT_EQ(records, (std::vector { hello, reveal }));
        EXPECT_EQ(closes, 0);
    }

    // A hello line of exactly `size` bytes before its 0x0A.
    Bytes helloOfSize(std::size_t size)
    {
        // An empty name gives the fixed part of the line, and each 'n' adds one byte because JSON
        // does not escape it. If the shortest line were 100 bytes with its 0x0A, a size of 4096
        // would take 4096 - 99 = 3997 letters. The size must not be below the fixed part, or the
        // unsigned subtraction wraps.
        Bytes shortest = line(hs::Hello { .version = 3, .deviceID = "id", .deviceName = "", .commit = Bytes(32, 7) });
        return line(hs::Hello { .version = 3,
            .deviceID = "id",
            .deviceName = std::string(size - (shortest.size() - 1), 'n'),
            .commit = Bytes(32, 7) });
    }

    // What to write and what must come of it: the number of records delivered, counting those
    // ahead of a bad line, and whether the session closes.
    struct LineCase {
        const char* name;
        Bytes bytes;
        std::size_t records;
        bool closes;
    };

    class SessionLines : public SessionTest, public testing::WithParamInterface<LineCase> { };

    TEST_P(SessionLines, ClosesOnAnyLineThatIsNoRecordOrTooLong)
    {
        const auto& tested = GetParam();
        write(tested.bytes);
        if (tested.closes) {
            // Waits for the phone's end to see the disconnect, so the close has really reached the
            // connection and not just the callback.
            ASSERT_TRUE(waitUntil([&] { return clientClosed; }));
            EXPECT_EQ(closes, 1);
        } else {
            ASSERT_TRUE(waitUntil([&] { return records.size() == tested.records; }));
            // Gives a late record or an unwanted close the chance to show up before the test
            // claims there was none.
            drainEvents();
            EXPECT_EQ(closes, 0);
        }
        EXPECT_EQ(records.size(), tested.records);
    }

    // The limit is 4096 bytes before the 0x0A: that line passes and one byte more closes. The
    // unfinished line shows that the session does not wait for a line's end once it is too long.
    // After garbage nothing more is read, so the valid reveal behind "{" is not delivered.
    INSTANTIATE_TEST_SUITE_P(Faults, SessionLines,
        testing::Values(LineCase { "NotJson", toBytes("hello\n"), 0, true },
            LineCase { "AMessageNotARecord", toBytes("{\"ready\":{}}\n"), 0, true },
            LineCase { "EmptyLine", toBytes("\n"), 0, true },
            LineCase { "RecordThenGarbage", concat({ line(hello), toBytes("{\n"), line(reveal) }), 1, true },
            LineCase { "LineOf4096Bytes", helloOfSize(4096), 1, false },
            LineCase { "WholeLineOf4097Bytes", helloOfSize(4097), 0, true },
            LineCase { "UnfinishedLineOf4097Bytes", Bytes(4097, 'x'), 0, true }),
        [](const testing::TestParamInfo<LineCase>& tested) { return std::string(tested.param.name); });

    TEST_F(SessionTest, EveryByteBehindTheLineThatInstallsStartsTheFrameStream)
    {
        installOnReveal();
        // Frames whose bytes hold 0x0A, so that a line reader would have cut them apart.
        const std::vector<Message> sent = {
            msg::Ready {},
            msg::Text { .value = std::string(2000, 'a') },
            msg::Move { .dx = 1, .dy = -2 },
            msg::ClipboardSet { .text = std::string(2500, 'b'), .paste = false },
        };
        std::vector<Bytes> frames;
        // Sealed in the order in which they are sent, since the session opens them as one
        // continuous stream.
        for (const auto& message : sent)
            frames.push_back(*phoneSealer.seal(*Wire::encode(message)));
        Bytes behind = concat({ frames[0], frames[1], frames[2] });
        // Ciphertext bytes can take any value: some 2,000 of them hold about 2000 / 256, or 8,
        // newlines on average. Without any, a session that went on splitting lines after the
        // install could pass unnoticed.
        ASSERT_GE(std::count(behind.begin(), behind.end(), '\n'), 2) << "the test needs newline bytes in the frames";
        const auto half = static_cast<std::ptrdiff_t>(frames[3].size() / 2);
        behind.insert(behind.end(), frames[3].begin(), frames[3].begin() + half);

        write(concat({ line(hello), line(reveal), behind }));
        // A wrong close also ends the wait, so the checks below fail at once instead of after the
        // timeout.
        ASSERT_TRUE(waitUntil([&] { return messages.size() == 3 || closes > 0; }));
        EXPECT_EQ(messagesWhenInstalled, 3u) << "frames that came with the line are read before install returns";
        write(Bytes(frames[3].begin() + half, frames[3].end()));
        ASSERT_TRUE(waitUntil([&] { return messages.size() == 4 || closes > 0; }));
        EXPECT_EQ(messages, sent);
        EXPECT_EQ(records.size(), 2u);
        EXPECT_EQ(closes, 0);
    }

    TEST_F(SessionTest, DropsPlaintextsThatAreNoMessageAndClosesOnABadFrame)
    {
        installOnReveal();
        // The first frame opens correctly but its plaintext is no known message. The Ready behind
        // it must still arrive, which proves the unknown one was skipped without disturbing the
        // stream.
        write(concat({ line(hello), line(reveal), *phoneSealer.seal(asBytes(R"({"unknown":{}})")),
            *phoneSealer.seal(*Wire::encode(msg::Ready {})) }));
        ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
        EXPECT_EQ(closes, 0);

        // A length field below the tag's 16 bytes.
        write(Bytes { 0, 0, 0, 5, 1, 2, 3, 4, 5 });
        ASSERT_TRUE(waitUntil([&] { return clientClosed; }));
        EXPECT_EQ(closes, 1);
    }

    TEST_F(SessionTest, SendsFramesOnlyBetweenInstallAndClose)
    {
        int thens = 0;
        int dones = 0;
        // A completion runs even when nothing is sent, so a caller that waits for it is never left
        // hanging. The counts below follow this through: line mode, sealed, pending at the close,
        // and after the close.
        session->send(msg::Ready {}, [&] { ++thens; });
        EXPECT_EQ(thens, 1) << "nothing to wait for in line mode";
        session->sendHandshake(hs::Reject { .reason = "r" });
        const Bytes rejectLine = line(hs::Reject { .reason = "r" });
        ASSERT_TRUE(waitUntil([&] { return received.size() >= rejectLine.size(); }));
        // Compared whole: bytes from the earlier send would stand in front of the reject line.
        EXPECT_EQ(received, rejectLine) << "the line-mode send sent nothing";
        received.clear();

        session->install(testKeys());
        session->sendSealed(asBytes("packet"), [&] { ++dones; });
        EXPECT_EQ(dones, 1) << "no packets before the phone is admitted";
        // Keys alone do not open the way for packets; the stage does. Here the test sets it by
        // hand, in place of the server.
        session->peer().stage = Session::Stage::admitted;
        session->send(msg::Status { .accessibility = true }, [&] { ++thens; });
        // The hex escape ends at the 'p'; a letter from a to f there would be read as part of it.
        session->sendSealed(asBytes("\x01packet"), [&] { ++dones; });
        session->sendHandshake(hs::Reject { .reason = "no lines once sealed" });
        ASSERT_TRUE(waitUntil([&] { return thens == 2 && dones == 2; }));
        ASSERT_TRUE(waitUntil([&] { return received.size() >= 2 * FrameSealer::overhead + 34; }));
        auto plaintexts = phoneOpener.append(received);
        ASSERT_TRUE(plaintexts);
        // Two plaintexts, in the order sent: the packet from before the admission left nothing in
        // the stream.
        ASSERT_EQ(plaintexts->size(), 2u);
        EXPECT_EQ(Wire::decode((*plaintexts)[0]), Message(msg::Status { .accessibility = true }));
        EXPECT_EQ((*plaintexts)[1], toBytes("\x01packet"));

        session->send(msg::Ready {}, [&] { ++thens; });
        session->close();
        // Checked without running events, so close() itself must run the completions still
        // pending.
        EXPECT_EQ(thens, 3) << "a frame pending at the close is done with";
        session->close();
        EXPECT_EQ(closes, 1);
        session->send(msg::Ready {}, [&] { ++thens; });
        session->sendSealed(asBytes("\x01"), [&] { ++dones; });
        EXPECT_EQ(thens, 4);
        EXPECT_EQ(dones, 3);
        ASSERT_TRUE(waitUntil([&] { return clientClosed; }));
    }

    // The phone asks for a 20 KB answer 2,000 times (40 MB of answers) and reads none of them.
    TEST_F(SessionTest, StopsReadingWhileItsAnswersAreUnreadAndGoesOnOnceTheyAre)
    {
        installOnReveal();
        clientReads = false;
        // Qt would otherwise go on collecting the answers in its own memory, and the session would
        // never feel that nobody reads them.
        client.setReadBufferSize(16384);
        const std::string answer(20000, 'c');
        onMessage = [&](const Message&) { session->send(msg::Clipboard { .value = answer }); };
        constexpr std::size_t requests = 2000;
        Bytes flood = concat({ line(hello), line(reveal) });
        for (std::size_t i = 0; i < requests; ++i) {
            const Bytes frame = *phoneSealer.seal(*Wire::encode(msg::ClipboardRequest {}));
            flood.insert(flood.end(), frame.begin(), frame.end());
        }
        write(flood);

        // The answers fill the system's buffers, then the session's own up to its mark, and there it waits.
        std::size_t handled = 0;
        // Being above the mark is not enough, as requests already read may still be under way. The
        // session counts as waiting once a full round of events handles no further request.
        ASSERT_TRUE(waitUntil([&] {
            if (session->unsent() <= Session::readingStopsAbove)
                return false;
            const std::size_t before = messages.size();
            drainEvents();
            handled = messages.size();
            return handled == before;
        }));
        EXPECT_LT(handled, requests);
        // The mark may be passed by one answer: a request taken up just below it still adds its
        // 20,000 bytes, with 100 allowed for the encoding and the frame around them.
        EXPECT_LE(session->unsent(), Session::readingStopsAbove + answer.size() + 100);
        EXPECT_EQ(closes, 0);

        // Read, every request is answered.
        std::size_t answers = 0;
        auto readAnswers = [&] {
            auto data = client.readAll();
            auto opened = phoneOpener.append(asBytes(std::string_view(data.constData(), std::size_t(data.size()))));
            ASSERT_TRUE(opened);
            answers += opened->size();
        };
        // The fixture's own handler also runs, but returns early while clientReads is off, so it
        // does not take these bytes away.
        QObject::connect(&client, &QTcpSocket::readyRead, readAnswers);
        // Bytes already waiting in the buffer raise no new signal, so the first read has to be
        // made by hand.
        readAnswers();
        ASSERT_TRUE(waitUntil([&] { return answers == requests; }, std::chrono::seconds(60)))
            << answers << " answers, " << messages.size() << " requests handled";
        EXPECT_EQ(closes, 0);
    }

    TEST_F(SessionTest, ClosesWhenOutputThatIsNotReadPassesItsCap)
    {
        installOnReveal();
        clientReads = false;
        client.setReadBufferSize(16384);
        write(concat({ line(hello), line(reveal) }));
        // Before the keys are installed a send puts out nothing, and the loop below would never
        // reach the cap.
        ASSERT_TRUE(waitUntil([&] { return session->sealed(); }));
        int dones = 0;
        std::size_t sent = 0;
        // The second condition only ends the loop should the session fail to close.
        while (!session->closed() && sent < 200 * 1024 * 1024) {
            session->send(msg::Clipboard { .value = std::string(100000, 'c') }, [&] { ++dones; });
            sent += 100000;
            // Holds after the send that hits the cap as well: the session closes rather than
            // letting its output grow past it.
            EXPECT_LE(session->unsent(), Session::maxUnsent);
            drainEvents();
        }
        EXPECT_TRUE(session->closed());
        EXPECT_EQ(closes, 1);
        // The send that closed the session is counted too, so its completion and those pending at
        // that moment must have run: 300 sends, for example, need 300 completions.
        EXPECT_EQ(std::size_t(dones) * 100000, sent) << "every completion ran";
        EXPECT_LT(sent, std::size_t(64 * 1024 * 1024)) << "the system's buffers and the cap are all it took";
    }

    TEST_F(SessionTest, ReadsTheLastBytesBeforeClosingAtTheEndOfTheStream)
    {
        write(line(hello));
        // Qt writes out what is pending before it disconnects, so the line and the end of the
        // stream can reach the session together. It must read the line first.
        client.disconnectFromHost();
        ASSERT_TRUE(waitUntil([&] { return closes > 0; }));
        EXPECT_EQ(records, std::vector { hello });
        drainEvents();
        // The session's own close and the socket's disconnect both happen here, yet the callback
        // may run once only.
        EXPECT_EQ(closes, 1);
    }

} // namespace
} // namespace tessil
