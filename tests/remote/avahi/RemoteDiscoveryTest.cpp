// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the computer by its advertised name, as the other machine on the network. Runs inside
// scripts/netns-pair.sh run --avahi: the host program runs in namespace a, tessil-remote in namespace b, each
// with the Avahi daemon of its side.
#include "EventLoop.h"
#include "RemoteProcess.h"
#include "ScratchFolder.h"

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace tessil {
namespace {

    std::string environment(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? value : "";
    }

    class RemoteDiscoveryTest : public testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_FALSE(environment("TESSIL_BUS_A").empty() || environment("TESSIL_NETNS_B").empty())
                << "run through scripts/netns-pair.sh run --avahi";
            for (const char* folder : { "run", "config", "data", "remote" })
                std::filesystem::create_directory(m_scratch.path() / folder);
            m_host = start('a', TESSIL_EXECUTABLE, { "--headless", "--name", "Netns Box" });
            std::string listening = RemoteProcess::readLine(*m_host);
            ASSERT_TRUE(listening.starts_with("Listening on TCP port ")) << listening;
            m_port = listening.substr(listening.rfind(' ') + 1);
            ASSERT_EQ(RemoteProcess::readLine(*m_host), "Advertised as “Netns Box” (_tessil._tcp)");
        }

        void TearDown() override
        {
            if (m_host && m_host->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(m_host->processId()), SIGTERM);
                m_host->waitForFinished(20000);
            }
        }

        // A program on one side: its own folders, that side's system bus, no session bus.
        std::unique_ptr<QProcess> start(char side, const QString& program, const QStringList& arguments)
        {
            auto environmentOfSide = QProcessEnvironment::systemEnvironment();
            auto folder = [&](const char* name) { return QString::fromStdString((m_scratch.path() / name).string()); };
            environmentOfSide.insert("XDG_RUNTIME_DIR", folder("run"));
            environmentOfSide.insert("XDG_CONFIG_HOME", folder(side == 'a' ? "config" : "remote"));
            environmentOfSide.insert("XDG_DATA_HOME", folder("data"));
            environmentOfSide.insert("XDG_STATE_HOME", folder("state"));
            environmentOfSide.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder("no-bus"));
            environmentOfSide.insert("DBUS_SYSTEM_BUS_ADDRESS",
                QString::fromStdString(environment(side == 'a' ? "TESSIL_BUS_A" : "TESSIL_BUS_B")));
            environmentOfSide.remove("DISPLAY");
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(environmentOfSide);
            const auto netns = environment(side == 'a' ? "TESSIL_NETNS_A" : "TESSIL_NETNS_B");
            process->start("ip", QStringList { "netns", "exec", QString::fromStdString(netns), program } + arguments);
            EXPECT_TRUE(process->waitForStarted(10000));
            return process;
        }

        Outcome remote(const QStringList& arguments)
        {
            auto process = start('b', TESSIL_REMOTE_EXECUTABLE, arguments);
            process->closeWriteChannel();
            return RemoteProcess::finish(*process);
        }

        ScratchFolder m_scratch;
        std::unique_ptr<QProcess> m_host;
        std::string m_port;
    };

    TEST_F(RemoteDiscoveryTest, FindsTheComputerAndPairsAndConnectsByItsName)
    {
        auto listed = remote({ "discover", "--wait", "3" });
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "Netns Box\t10.77.0.1\t" + m_port + "\n");

        auto json = remote({ "discover", "--json", "--wait", "3" });
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(nlohmann::json::parse(json.out),
            (nlohmann::json::array(
                { { { "name", "Netns Box" }, { "address", "10.77.0.1" }, { "port", std::stoi(m_port) } } })));

        auto pairing = start('b', TESSIL_REMOTE_EXECUTABLE, { "--to", "Netns Box", "pair" });
        const std::string code = RemoteProcess::readLine(*pairing);
        std::string question;
        while (!question.starts_with("Pair “"))
            question = RemoteProcess::readLine(*m_host);
        EXPECT_NE(question.find(code), std::string::npos) << question;
        m_host->write("y\n");
        auto paired = RemoteProcess::finish(*pairing);
        EXPECT_EQ(paired.status, 0) << paired.err;
        EXPECT_EQ(paired.out, "Paired with “Netns Box”.\n");

        auto info = remote({ "--to", "Netns Box", "info" });
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(info.out.starts_with("status accessibility=false\nhostInfo mac=02:00:00:00:00:01 ipv4=10.77.0.1\n"))
            << info.out;

        auto unknown = remote({ "--to", "Nobody", "ready", "--timeout", "2" });
        EXPECT_EQ(unknown.status, 3);
        EXPECT_EQ(unknown.err, "tessil-remote: no computer is advertised as “Nobody”\n");
    }

} // namespace
} // namespace tessil
