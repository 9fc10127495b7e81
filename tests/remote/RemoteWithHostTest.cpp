// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteIdentity.h"

#include "PrivateEnvironment.h"
#include "RemoteProcess.h"

#include <nlohmann/json.hpp>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <QElapsedTimer>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/file.h>
#include <unistd.h>

namespace tessil {
namespace {

    // tessil-remote against the host program itself, headless, pairing answered on its terminal; no display,
    // bus or Avahi daemon is reached.
    class RemoteWithHostTest : public testing::Test {
    protected:
        RemoteWithHostTest()
        {
            m_environment = privateEnvironment(m_scratch.path());
            startHost();
        }

        ~RemoteWithHostTest() override
        {
            if (m_host && m_host->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(m_host->processId()), SIGTERM);
                m_host->waitForFinished(20000);
            }
        }

        QString folder(const char* name) const { return QString::fromStdString((m_scratch.path() / name).string()); }

        void startHost()
        {
            m_host = std::make_unique<QProcess>();
            m_host->setProcessEnvironment(m_environment);
            m_host->start(TESSIL_EXECUTABLE, { "--headless", "--name", "Test Box" });
            auto first = RemoteProcess::readLine(*m_host);
            ASSERT_TRUE(first.starts_with("Listening on TCP port ")) << first;
            m_port = QString::fromStdString(first.substr(first.rfind(' ') + 1));
        }

        QStringList target(QStringList arguments) const
        {
            return QStringList { "--host", m_address, "--port", m_port } + arguments;
        }

        // Runs pair and answers the host's question; the outcome of the remote side.
        Outcome pair(const char* answer)
        {
            auto process = m_remote.start(target({ "pair" }));
            const std::string code = RemoteProcess::readLine(*process);
            std::string question;
            while (!question.starts_with("Pair “"))
                question = RemoteProcess::readLine(*m_host);
            EXPECT_NE(question.find(code + " — type y"), std::string::npos) << question << " / " << code;
            m_host->write(answer);
            return RemoteProcess::finish(*process);
        }

        std::uint64_t recordedCounter() const
        {
            std::ifstream file(m_remote.identityFolder() + "/counters.json");
            auto counters = nlohmann::json::parse(file, nullptr, false);
            if (!counters.is_object() || counters.size() != 1)
                return 0;
            return counters.begin()->get<std::uint64_t>();
        }

        ScratchFolder m_scratch;
        QProcessEnvironment m_environment;
        std::unique_ptr<QProcess> m_host;
        QString m_port;
        QString m_address = "127.0.0.1";
        RemoteProcess m_remote { m_scratch };
    };

    TEST_F(RemoteWithHostTest, PairsByTheAnswerOnTheTerminalAndIsForgottenThere)
    {
        auto refused = pair("n\n");
        EXPECT_EQ(refused.status, 6);
        EXPECT_TRUE(refused.err.ends_with("tessil-remote: denied: Pairing was cancelled on the Mac\n")) << refused.err;
        // The address that was refused waits before it is asked about again; another address is asked at once.
        auto again = m_remote.run(target({ "pair" }));
        EXPECT_EQ(again.status, 6);
        EXPECT_TRUE(again.err.ends_with("tessil-remote: denied: Pairing was cancelled on the Mac\n")) << again.err;
        m_address = "::1";

        auto paired = pair("y\n");
        EXPECT_EQ(paired.status, 0) << paired.err;
        EXPECT_EQ(paired.out, "Paired with “Test Box”.\n");
        auto info = m_remote.run(target({ "info" }));
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(info.out.starts_with("status accessibility=false\n")) << info.out;

        QProcess forget;
        forget.setProcessEnvironment(m_environment);
        forget.start(TESSIL_EXECUTABLE, { "forget", "--all" });
        ASSERT_TRUE(forget.waitForFinished(20000));
        ASSERT_EQ(forget.exitCode(), 0) << forget.readAllStandardError().toStdString();
        auto forgotten = m_remote.run(target({ "ready" }));
        EXPECT_EQ(forgotten.status, 8);
        EXPECT_EQ(forgotten.err,
            "tessil-remote: “Test Box” answers as if it did not know this device; run tessil-remote pair to pair "
            "again\n");
    }

    TEST_F(RemoteWithHostTest, APeekWithoutADisplayEndsWithTheComputersText)
    {
        ASSERT_EQ(pair("y\n").status, 0);
        auto peek = m_remote.run(target({ "peek", "--frames", "1" }));
        EXPECT_EQ(peek.status, 1);
        EXPECT_EQ(peek.out, "");
        EXPECT_EQ(peek.err, "tessil-remote: the computer stopped the peek: The Mac couldn’t share its screen.\n");
    }

    TEST_F(RemoteWithHostTest, PairsByTessilApproveFromAnotherTerminal)
    {
        auto process = m_remote.start(target({ "pair" }));
        const std::string code = RemoteProcess::readLine(*process);
        ASSERT_TRUE(code.starts_with("Code ")) << code;
        std::string question;
        while (!question.starts_with("Pair “"))
            question = RemoteProcess::readLine(*m_host);

        QProcess approve;
        approve.setProcessEnvironment(m_environment);
        approve.start(TESSIL_EXECUTABLE, { "approve", QString::fromStdString(code.substr(5)) });
        ASSERT_TRUE(approve.waitForFinished(20000));
        EXPECT_EQ(approve.exitCode(), 0) << approve.readAllStandardError().toStdString();
        auto paired = RemoteProcess::finish(*process);
        EXPECT_EQ(paired.status, 0) << paired.err;
        EXPECT_EQ(paired.out, "Paired with “Test Box”.\n");
        EXPECT_EQ(m_remote.run(target({ "ready" })).status, 0);
    }

    TEST_F(RemoteWithHostTest, DatagramsAreAnsweredByTheReceiverAndCountOnAcrossRuns)
    {
        ASSERT_EQ(pair("y\n").status, 0);
        auto ping = m_remote.run(target({ "ping", "--count", "20" }));
        EXPECT_EQ(ping.status, 0) << ping.err;
        EXPECT_TRUE(std::regex_match(ping.out,
            std::regex(R"(20 sent, 20 answered: min \d+\.\d{3} ms, median \d+\.\d{3} ms, p99 \d+\.\d{3} ms\n)")))
            << ping.out;

        // More runs than the host lets unproven connections in a minute: each one proves itself.
        for (int run = 0; run < 6; ++run)
            EXPECT_EQ(m_remote.run(target({ "ping", "--count", "1" })).status, 0) << "run " << run;

        std::uint64_t recorded = recordedCounter();
        EXPECT_GT(recorded, 20u);
        for (const char* command : { "move", "scroll" }) {
            SCOPED_TRACE(command);
            // Each run is confirmed by the receiver's echo of a ping behind the motion.
            auto moved = m_remote.run(target({ command, "4", "-4", "--udp" }));
            EXPECT_EQ(moved.status, 0) << moved.err;
            EXPECT_GT(recordedCounter(), recorded);
            recorded = recordedCounter();
        }

        auto shell = m_remote.run(target({ "shell" }), "move 1 1 --udp\nping --count 3\n");
        EXPECT_EQ(shell.status, 0) << shell.err;
        EXPECT_TRUE(std::regex_match(shell.out, std::regex(R"(ok\n3 sent, 3 answered: .*\nok\n)"))) << shell.out;
    }

    TEST_F(RemoteWithHostTest, APingIsTimedFromItsDatagramNotFromTheWaitForTheCounters)
    {
        ASSERT_EQ(pair("y\n").status, 0);
        // Another run holds the counters while this one takes the block for its first ping.
        const std::string lockPath = m_remote.identityFolder() + "/counters.json.lock";
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        auto ping = m_remote.start(target({ "ping", "--count", "1" }));
        const std::string waiting = "-> FLOCK  ADVISORY  WRITE " + std::to_string(ping->processId()) + " ";
        const bool blocked = waitUntil([&] {
            std::ifstream locks("/proc/locks");
            std::string line;
            while (std::getline(locks, line))
                if (line.find(waiting) != std::string::npos)
                    return true;
            return false;
        });
        // Held on for a while after the ping started to wait for it.
        constexpr int heldMs = 300;
        QElapsedTimer held;
        held.start();
        waitUntil([] { return false; }, std::chrono::milliseconds(heldMs));
        ::close(lock);
        auto pinged = RemoteProcess::finish(*ping);
        ASSERT_TRUE(blocked) << "the ping never waited for the counters";
        ASSERT_GE(held.elapsed(), heldMs);
        ASSERT_EQ(pinged.status, 0) << pinged.err;
        std::smatch figures;
        ASSERT_TRUE(std::regex_search(pinged.out, figures, std::regex(R"(min (\d+\.\d{3}) ms)"))) << pinged.out;
        EXPECT_LT(std::stod(figures[1]), heldMs) << pinged.out;
    }

    // Computers that misbehave, played by a listener in the test.
    class RemoteFailureTest : public testing::Test {
    protected:
        RemoteFailureTest() { EXPECT_TRUE(m_listener.listen(QHostAddress::LocalHost)); }

        QStringList target(QStringList arguments) const
        {
            return QStringList { "--host", "127.0.0.1", "--port", QString::number(m_listener.serverPort()) }
            + arguments;
        }

        // Every connection gets these bytes once its first line is in, and is then closed when close is set.
        void answer(QByteArray reply, bool close)
        {
            QObject::connect(&m_listener, &QTcpServer::newConnection, [this, reply, close] {
                QTcpSocket* socket = m_listener.nextPendingConnection();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, reply, close] {
                    if (!socket->canReadLine())
                        return;
                    socket->readAll();
                    socket->write(reply);
                    if (close)
                        socket->disconnectFromHost();
                });
            });
        }

        ScratchFolder m_scratch;
        RemoteProcess m_remote { m_scratch };
        QTcpServer m_listener;
    };

    TEST_F(RemoteFailureTest, ARejectLineIsShownAsTheComputerSentIt)
    {
        answer(R"({"reject":{"reason":"Update Tessil on both devices"}})"
               "\n",
            true);
        for (const char* command : { "pair", "ready" }) {
            SCOPED_TRACE(command);
            auto rejected = m_remote.run(target({ command }));
            EXPECT_EQ(rejected.status, 5);
            EXPECT_EQ(rejected.out, "");
            EXPECT_EQ(rejected.err, "tessil-remote: rejected: Update Tessil on both devices\n");
        }
    }

    TEST_F(RemoteFailureTest, AnEndBeforeTheWelcomeCancelsAPairingAndFailsACommand)
    {
        answer({}, true);
        auto pairing = m_remote.run(target({ "pair" }));
        EXPECT_EQ(pairing.status, 6);
        EXPECT_EQ(pairing.err, "tessil-remote: the computer ended the connection before the pairing was answered\n");
        auto command = m_remote.run(target({ "ready" }));
        EXPECT_EQ(command.status, 1);
        EXPECT_EQ(command.err, "tessil-remote: the computer closed the connection\n");
    }

    TEST_F(RemoteFailureTest, SilenceTimesOutAndNoListenerRefuses)
    {
        answer({}, false);
        auto silent = m_remote.run(target({ "move", "1", "1", "--timeout", "0.3" }));
        EXPECT_EQ(silent.status, 7);
        EXPECT_EQ(silent.err, "tessil-remote: no answer from the computer within 300 ms\n");
        auto pairing = m_remote.run(target({ "pair", "--timeout", "0.3" }));
        EXPECT_EQ(pairing.status, 7);

        const QStringList nobody = target({ "ready" });
        m_listener.close();
        auto refused = m_remote.run(nobody);
        EXPECT_EQ(refused.status, 4);
        EXPECT_EQ(refused.err, "tessil-remote: cannot connect: Connection refused\n");
    }

    TEST_F(RemoteFailureTest, AnswersVersionWithoutAConnection)
    {
        auto version = m_remote.run({ "--version" });
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "tessil-remote " TESSIL_VERSION_TEXT "\n");
        EXPECT_EQ(version.err, "");
    }

    TEST_F(RemoteFailureTest, UsageErrorsExitTwoWithOneLine)
    {
        struct Case {
            QStringList arguments;
            std::string err;
        };
        const Case cases[] = {
            { {}, "tessil-remote: no command given (try --help)\n" },
            { { "hover" }, "tessil-remote: unknown command 'hover' (try --help)\n" },
            { { "move", "1", "1" }, "tessil-remote: move needs --host H --port P, or --to NAME (try --help)\n" },
            { { "wake", "00:11:22:33:44" },
                "tessil-remote: '00:11:22:33:44' is not a hardware address such as 00:11:22:33:44:55 (try --help)\n" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.join(' ').toStdString());
            auto outcome = m_remote.run(c.arguments);
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, c.err);
        }
    }

    TEST_F(RemoteFailureTest, WakeSendsTheMagicPacketToTheGivenAddress)
    {
        QUdpSocket receiver;
        ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
        auto woken = m_remote.run(
            { "wake", "00-11-22-33-44-55", "--address", "127.0.0.1", "--port", QString::number(receiver.localPort()) });
        EXPECT_EQ(woken.status, 0) << woken.err;
        EXPECT_EQ(woken.out,
            "Magic packet for 00-11-22-33-44-55 to 127.0.0.1:" + std::to_string(receiver.localPort()) + "\n");
        ASSERT_TRUE(waitUntil([&] { return receiver.hasPendingDatagrams(); }));
        QByteArray packet(static_cast<int>(receiver.pendingDatagramSize()), 0);
        receiver.readDatagram(packet.data(), packet.size());
        ASSERT_EQ(packet.size(), 102);
        EXPECT_EQ(packet.left(12), QByteArray::fromHex("ffffffffffff001122334455"));
        EXPECT_EQ(packet.right(6), QByteArray::fromHex("001122334455"));
    }

    TEST_F(RemoteFailureTest, OutputThatCannotBeWrittenIsAFailure)
    {
        QUdpSocket receiver;
        ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
        const QStringList cases[] = {
            { "wake", "00:11:22:33:44:55", "--address", "127.0.0.1", "--port", QString::number(receiver.localPort()) },
            { "--help" },
        };
        for (const auto& arguments : cases) {
            SCOPED_TRACE(arguments.join(' ').toStdString());
            QProcess process;
            process.setStandardOutputFile("/dev/full");
            process.start(TESSIL_REMOTE_EXECUTABLE, arguments);
            ASSERT_TRUE(process.waitForFinished(20000));
            EXPECT_EQ(process.exitCode(), 1);
            EXPECT_EQ(process.readAllStandardError().toStdString(), "tessil-remote: cannot write to standard output\n");
        }
    }

} // namespace
} // namespace tessil
