// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateEnvironment.h"
#include "RemoteProcess.h"
#include "platform/x11/PaintedScreen.h"
#include "support/PictureQuality.h"

#include <QElapsedTimer>
#include <QImage>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    struct PacketLine {
        std::int64_t t = 0;
        bool key = false;
        int cursorX = 0;
        int cursorY = 0;
    };

    struct PeekLog {
        std::vector<PacketLine> packets;
        std::vector<std::int64_t> keyframesAsked;
        std::string summary;
    };

    std::optional<PacketLine> packetLine(const std::string& line)
    {
        static const std::regex pattern(R"(packet t=(\d+) key=([01]) bytes=\d+ cursor=(\d+),(\d+))");
        std::smatch match;
        if (!std::regex_match(line, match, pattern))
            return std::nullopt;
        return PacketLine { std::stoll(match[1]), match[2] == "1", std::stoi(match[3]), std::stoi(match[4]) };
    }

    PeekLog peekLog(const std::string& out)
    {
        PeekLog log;
        std::istringstream lines(out);
        std::string line;
        std::smatch match;
        static const std::regex asked(R"(keyframe asked t=(\d+))");
        while (std::getline(lines, line)) {
            if (auto packet = packetLine(line))
                log.packets.push_back(*packet);
            else if (std::regex_match(line, match, asked))
                log.keyframesAsked.push_back(std::stoll(match[1]));
            else if (line.find(" frames in ") != std::string::npos)
                log.summary = line;
        }
        return log;
    }

    // Where the pointer at pixel v of a screen `size` pixels across reads in a packet.
    int cursorFraction(int v, int size)
    {
        return static_cast<int>(static_cast<double>(v) / size * 65535.0);
    }

    // The segments of shared memory that a process holds attached: the X capture keeps two while it runs.
    int attachedSegments(qint64 pid)
    {
        std::ifstream table("/proc/sysvipc/shm");
        std::string line;
        std::getline(table, line);
        int count = 0;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            long long key, id, size, creator, last, attached;
            std::string permissions;
            if (fields >> key >> id >> permissions >> size >> creator >> last >> attached && creator == pid
                && attached > 0)
                ++count;
        }
        return count;
    }

    // The real tessil on the test's X display, and phones that have paired with it through tessil-remote.
    class RemotePeekTest : public testing::Test {
    protected:
        RemotePeekTest()
        {
            m_environment = privateEnvironment(m_scratch.path());
            m_environment.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
            m_screen.paint(m_screen.pattern(0));
            m_screen.movePointer(m_screen.width - 1, m_screen.height - 1);
            m_host.setProcessEnvironment(m_environment);
            m_host.start(TESSIL_EXECUTABLE, { "--headless", "--name", "Test Box" });
            auto first = RemoteProcess::readLine(m_host);
            EXPECT_TRUE(first.starts_with("Listening on TCP port ")) << first;
            m_port = QString::fromStdString(first.substr(first.rfind(' ') + 1));
        }

        ~RemotePeekTest() override
        {
            if (m_host.state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(m_host.processId()), SIGTERM);
                m_host.waitForFinished(20000);
            }
        }

        QStringList target(QStringList arguments) const
        {
            return QStringList { "--host", "127.0.0.1", "--port", m_port } + arguments;
        }

        void pair(const RemoteProcess& phone)
        {
            auto process = phone.start(target({ "pair" }));
            RemoteProcess::readLine(*process);
            std::string question;
            while (!question.starts_with("Pair “") && m_host.state() == QProcess::Running)
                question = RemoteProcess::readLine(m_host);
            m_host.write("y\n");
            ASSERT_EQ(RemoteProcess::finish(*process).status, 0);
        }

        // Reads lines of a running peek until a packet line for which `wanted` holds.
        static std::optional<PacketLine> nextPacket(
            QProcess& peek, const std::function<bool(const PacketLine&)>& wanted = {})
        {
            while (true) {
                const std::string line = RemoteProcess::readLine(peek);
                if (line.empty())
                    return std::nullopt;
                auto packet = packetLine(line);
                if (packet && (!wanted || wanted(*packet)))
                    return packet;
            }
        }

        bool capturing() const { return attachedSegments(m_host.processId()) > 0; }

        ScratchFolder m_scratch;
        ScratchFolder m_otherScratch;
        PaintedScreen m_screen;
        QProcessEnvironment m_environment;
        QProcess m_host;
        QString m_port;
        RemoteProcess m_phone { m_scratch };
        RemoteProcess m_otherPhone { m_otherScratch };
    };

    TEST_F(RemotePeekTest, PaintedScreenDecodesToItWithThePointerWhereItWas)
    {
        ASSERT_NO_FATAL_FAILURE(pair(m_phone));
        const Bytes painted = m_screen.pattern(3);
        m_screen.paint(painted);
        const int x = m_screen.width / 4;
        const int y = m_screen.height / 4;
        m_screen.movePointer(x, y);
        const QImage expected
            = QImage(painted.data(), m_screen.width, m_screen.height, m_screen.width * 3, QImage::Format_RGB888).copy();

        for (int maxWidth : { 1440, 720 }) {
            SCOPED_TRACE(maxWidth);
            const QString folder = QString::fromStdString((m_scratch.path() / std::to_string(maxWidth)).string());
            auto peek = m_phone.run(
                target({ "peek", "--frames", "1", "--max-width", QString::number(maxWidth), "-o", folder }));
            ASSERT_EQ(peek.status, 0) << peek.err;
            auto log = peekLog(peek.out);
            ASSERT_EQ(log.packets.size(), 1u) << peek.out;
            EXPECT_TRUE(log.packets[0].key);
            EXPECT_EQ(log.packets[0].cursorX, cursorFraction(x, m_screen.width));
            EXPECT_EQ(log.packets[0].cursorY, cursorFraction(y, m_screen.height));
            const int height = maxWidth * m_screen.height / m_screen.width;
            EXPECT_TRUE(std::regex_match(log.summary,
                std::regex(R"(1 frames in \d+\.\d s, \d+ bytes/s, )" + std::to_string(maxWidth) + "x"
                    + std::to_string(height))))
                << log.summary;

            QImage decoded(folder + "/frame-000001.png");
            ASSERT_EQ(decoded.size(), QSize(maxWidth, height));
            decoded = decoded.convertToFormat(QImage::Format_RGB888);
            const QImage reference = expected.scaled(maxWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            auto bytesOf = [](const QImage& image) {
                Bytes bytes;
                for (int row = 0; row < image.height(); ++row)
                    bytes.insert(bytes.end(), image.constScanLine(row), image.constScanLine(row) + image.width() * 3);
                return bytes;
            };
            EXPECT_GE(test::psnr(bytesOf(decoded), bytesOf(reference)), 30.0);
        }
    }

    TEST_F(RemotePeekTest, StillScreenFallsSilentAndAnswersAKeyFrameRequestAtOnce)
    {
        ASSERT_NO_FATAL_FAILURE(pair(m_phone));
        auto peek = m_phone.run(target({ "peek", "--seconds", "4", "--keyframe-every", "1", "--max-width", "640" }));
        ASSERT_EQ(peek.status, 0) << peek.err;
        auto log = peekLog(peek.out);
        ASSERT_FALSE(log.packets.empty());
        EXPECT_TRUE(log.packets.front().key);
        ASSERT_GE(log.keyframesAsked.size(), 3u) << peek.out;
        // After the first second the screen has settled: only the key frames asked for come, each within 200 ms.
        for (std::int64_t asked : log.keyframesAsked) {
            const bool answered = std::any_of(log.packets.begin(), log.packets.end(),
                [&](const PacketLine& p) { return p.key && p.t >= asked && p.t <= asked + 200; });
            EXPECT_TRUE(answered) << "no key frame within 200 ms of the request at " << asked << " ms:\n" << peek.out;
        }
        for (const auto& packet : log.packets) {
            if (packet.t < log.keyframesAsked.front())
                continue;
            EXPECT_TRUE(packet.key) << "a still screen sent a frame at " << packet.t << " ms:\n" << peek.out;
        }
    }

    TEST_F(RemotePeekTest, PointerMovingOverAStillScreenMakesFrames)
    {
        ASSERT_NO_FATAL_FAILURE(pair(m_phone));
        auto peek = m_phone.start(target({ "peek", "--seconds", "20", "--max-width", "640" }));
        ASSERT_TRUE(nextPacket(*peek));
        for (int step = 1; step <= 5; ++step) {
            SCOPED_TRACE(step);
            const int x = step * 200;
            const int y = step * 120;
            m_screen.movePointer(x, y);
            auto moved = nextPacket(*peek, [&](const PacketLine& p) {
                return p.cursorX == cursorFraction(x, m_screen.width)
                    && p.cursorY == cursorFraction(y, m_screen.height);
            });
            ASSERT_TRUE(moved);
            EXPECT_FALSE(moved->key);
        }
        ::kill(static_cast<pid_t>(peek->processId()), SIGINT);
        auto ended = RemoteProcess::finish(*peek);
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.out.find(" frames in "), std::string::npos) << ended.out;
    }

    TEST_F(RemotePeekTest, ASecondPhoneTakesThePeekOverAndTheFirstIsToldItStopped)
    {
        ASSERT_NO_FATAL_FAILURE(pair(m_phone));
        ASSERT_NO_FATAL_FAILURE(pair(m_otherPhone));
        QElapsedTimer clock;
        clock.start();
        auto first = m_phone.start(target({ "peek", "--seconds", "6", "--max-width", "640" }));
        ASSERT_TRUE(nextPacket(*first));
        const qint64 takenOver = clock.elapsed();
        auto second = m_otherPhone.start(target({ "peek", "--seconds", "20", "--max-width", "640" }));
        ASSERT_TRUE(nextPacket(*second));
        for (int step = 1; step <= 3; ++step) {
            const int x = 300 + step * 100;
            m_screen.movePointer(x, 400);
            ASSERT_TRUE(nextPacket(
                *second, [&](const PacketLine& p) { return p.cursorX == cursorFraction(x, m_screen.width); }));
        }
        ::kill(static_cast<pid_t>(second->processId()), SIGINT);
        EXPECT_EQ(RemoteProcess::finish(*second).status, 0);

        auto firstEnded = RemoteProcess::finish(*first);
        EXPECT_EQ(firstEnded.status, 1);
        EXPECT_EQ(
            firstEnded.err, "tessil-remote: the computer stopped the peek: The Mac stopped sharing its screen.\n");
        // The first phone's clock started after the test's: a packet later on its clock came later still.
        for (const auto& packet : peekLog(firstEnded.out).packets)
            EXPECT_LT(packet.t, takenOver + 300) << firstEnded.out;
    }

    TEST_F(RemotePeekTest, CaptureStopsWithPeekOffAndWithTheViewersConnection)
    {
        ASSERT_NO_FATAL_FAILURE(pair(m_phone));
        EXPECT_FALSE(capturing());

        // Turned off while the connection stays: a shell that peeks and then waits for more lines.
        auto shell = m_phone.start(target({ "shell" }));
        shell->write("peek --frames 1 --max-width 640\n");
        ASSERT_TRUE(nextPacket(*shell));
        EXPECT_TRUE(std::regex_match(RemoteProcess::readLine(*shell), std::regex(R"(1 frames in .*)")));
        EXPECT_EQ(RemoteProcess::readLine(*shell), "ok");
        EXPECT_TRUE(waitUntil([&] { return !capturing(); })) << "the capture runs on after peek off";
        EXPECT_EQ(shell->state(), QProcess::Running);
        shell->closeWriteChannel();
        EXPECT_EQ(RemoteProcess::finish(*shell).status, 0);

        // The viewer's connection ends without a word.
        auto peek = m_phone.start(target({ "peek", "--seconds", "30", "--max-width", "640" }));
        ASSERT_TRUE(nextPacket(*peek));
        EXPECT_TRUE(capturing());
        peek->kill();
        peek->waitForFinished();
        EXPECT_TRUE(waitUntil([&] { return !capturing(); })) << "the capture runs on after the viewer left";
    }

    TEST_F(RemotePeekTest, PeekUsageIsCheckedBeforeConnecting)
    {
        struct Case {
            QStringList arguments;
            std::string err;
        };
        const Case cases[] = {
            { { "peek", "--seconds", "1", "--frames", "2" }, "peek takes --seconds or --frames, not both" },
            { { "peek", "--frames", "0" }, "--frames needs a whole number from 1 to 1000000, not '0'" },
            { { "peek", "--max-width", "5000" }, "--max-width needs a whole number from 1 to 3840, not '5000'" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.join(' ').toStdString());
            auto outcome = m_phone.run(target(c.arguments));
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.err, "tessil-remote: " + c.err + " (try --help)\n");
        }
    }

} // namespace
} // namespace tessil
