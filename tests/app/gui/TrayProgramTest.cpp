// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopHelper.h"
#include "ProcessOutcome.h"
#include "ScratchFolder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace tessil {
namespace {

    // The real program in a graphical session, as a person at that desktop meets it: it lives in the tray, asks
    // with its panel, takes `tessil approve` from a terminal, and a second start hands over to it. A phone is
    // played by tessil-remote; the panel is answered through AT-SPI.
    class TrayProgramTest : public testing::Test {
    protected:
        TrayProgramTest()
        {
            for (const char* name : { "run", "config", "data", "phone-1", "phone-2" })
                std::filesystem::create_directory(m_scratch.path() / name);
            m_environment = QProcessEnvironment::systemEnvironment();
            m_environment.insert("XDG_RUNTIME_DIR", folder("run"));
            m_environment.insert("XDG_CONFIG_HOME", folder("config"));
            m_environment.insert("XDG_DATA_HOME", folder("data"));
            m_environment.insert("XDG_STATE_HOME", folder("state"));
            // No Avahi daemon is told anything; the session bus is the test's own, with its tray host.
            m_environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder("no-system-bus"));
            m_environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            m_environment.remove("SESSION_MANAGER");
        }

        ~TrayProgramTest() override
        {
            if (m_host.state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(m_host.processId()), SIGTERM);
                if (!m_host.waitForFinished(20000))
                    m_host.kill();
            }
        }

        QString folder(const char* name) const { return QString::fromStdString((m_scratch.path() / name).string()); }

        // Starts tessil and waits for its port.
        bool startHost()
        {
            m_host.setProcessEnvironment(m_environment);
            m_host.start(TESSIL_EXECUTABLE, { "--name", "Test Box" });
            std::string line;
            if (!waitUntil([&] {
                    if (!m_host.canReadLine())
                        return m_host.state() == QProcess::NotRunning;
                    line = m_host.readLine().trimmed().toStdString();
                    return line.starts_with("Listening on TCP port ");
                }))
                return false;
            m_port = QString::fromStdString(line.substr(line.rfind(' ') + 1));
            return line.starts_with("Listening on TCP port ");
        }

        // tessil-remote as a phone whose identity lives in its own folder.
        std::unique_ptr<QProcess> phone(const char* identity, const QStringList& arguments)
        {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = m_environment;
            environment.insert("XDG_CONFIG_HOME", folder(identity));
            process->setProcessEnvironment(environment);
            process->start(TESSIL_REMOTE_EXECUTABLE,
                QStringList { "--host", "127.0.0.1", "--port", m_port, "--name", identity } + arguments);
            return process;
        }

        // The code a pairing tessil-remote prints ("Code 123 456"), as "123456".
        static std::string codeOf(QProcess& pairing)
        {
            if (!waitUntil([&] { return pairing.canReadLine() || pairing.state() == QProcess::NotRunning; }))
                return {};
            const std::string line = pairing.readLine().trimmed().toStdString();
            if (!line.starts_with("Code "))
                return {};
            std::string code = line.substr(5);
            std::erase(code, ' ');
            return code;
        }

        Outcome tessil(const QStringList& arguments)
        {
            QProcess process;
            process.setProcessEnvironment(m_environment);
            process.start(TESSIL_EXECUTABLE, arguments);
            if (!process.waitForFinished(20000))
                process.kill();
            return outcomeOf(process);
        }

        static Outcome finished(QProcess& process)
        {
            if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30)))
                process.kill();
            return outcomeOf(process);
        }

        bool shows(const QString& role, const QString& name)
        {
            return waitUntil(
                [&] { return DesktopHelper::hasAccessible(m_desktop.accessibles(m_host.processId()), role, name); });
        }

        DesktopHelper m_desktop;
        ScratchFolder m_scratch;
        QProcessEnvironment m_environment;
        QProcess m_host;
        QString m_port;
    };

    TEST_F(TrayProgramTest, PairsByThePanelAndByTessilApproveAndASecondStartReopensTheWindow)
    {
        ASSERT_TRUE(m_desktop.started);
        ASSERT_TRUE(startHost()) << m_host.readAllStandardError().toStdString();

        // Pair clicked on the panel.
        auto first = phone("phone-1", { "pair" });
        const std::string code = codeOf(*first);
        ASSERT_EQ(code.size(), 6u);
        const QString spoken
            = QStringLiteral("Code %1 %2")
                  .arg(QString::fromStdString(code.substr(0, 3)), QString::fromStdString(code.substr(3)));
        ASSERT_TRUE(shows(QStringLiteral("label"), spoken)) << "the panel does not show " << spoken.toStdString();
        ASSERT_TRUE(m_desktop.press(QStringLiteral("push button"), QStringLiteral("Pair"), m_host.processId()));
        Outcome paired = finished(*first);
        EXPECT_EQ(paired.status, 0) << paired.err;
        EXPECT_EQ(paired.out, "Paired with “Test Box”.\n");

        // The same question answered from a terminal while the panel shows it: it is gone from the screen too.
        auto second = phone("phone-2", { "pair" });
        const std::string secondCode = codeOf(*second);
        ASSERT_EQ(secondCode.size(), 6u);
        const std::string asked
            = "Phone: “phone-2”\nCode: " + secondCode.substr(0, 3) + " " + secondCode.substr(3) + "\n";
        ASSERT_TRUE(waitUntil([&] { return tessil({ "pairing" }).out == asked; }));
        Outcome approved = tessil({ "approve", QString::fromStdString(secondCode) });
        EXPECT_EQ(approved.status, 0) << approved.err;
        Outcome secondPaired = finished(*second);
        EXPECT_EQ(secondPaired.status, 0) << secondPaired.err;
        EXPECT_TRUE(waitUntil([&] {
            return !DesktopHelper::hasAccessible(
                m_desktop.accessibles(m_host.processId()), QStringLiteral("push button"), QStringLiteral("Pair"));
        }));
        Outcome phones = tessil({ "phones" });
        EXPECT_NE(phones.out.find("phone-1"), std::string::npos) << phones.out;
        EXPECT_NE(phones.out.find("phone-2"), std::string::npos) << phones.out;

        // The window that opened at the first launch is put away; a second start hands over to the running
        // instance, which brings it forward again, and ends.
        const QString putAway = DesktopHelper::hasAccessible(m_desktop.accessibles(m_host.processId()),
                                    QStringLiteral("push button"), QStringLiteral("Done"))
            ? QStringLiteral("Done")
            : QStringLiteral("Finish Later");
        ASSERT_TRUE(m_desktop.press(QStringLiteral("push button"), putAway, m_host.processId()));
        ASSERT_TRUE(waitUntil([&] {
            return !DesktopHelper::hasAccessible(
                m_desktop.accessibles(m_host.processId()), QStringLiteral("push button"), putAway);
        }));
        Outcome again = tessil({});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(shows(QStringLiteral("push button"), putAway));
        EXPECT_EQ(m_host.state(), QProcess::Running);
    }

} // namespace
} // namespace tessil
