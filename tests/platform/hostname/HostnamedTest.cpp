// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hostname/HostName.h"

#include "ScratchFolder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>

namespace tessil {
namespace {

    // systemd-hostnamed as far as the pretty name goes, answering on a thread of its own, since the name is asked
    // for with a blocking call; or, when it is silent, taking the call and never answering.
    class FakeHostnamed final : public QDBusVirtualObject {
    public:
        // Without a value the service is the silent one; a blank string still counts as an answer
        // and is sent.
        FakeHostnamed(std::optional<QString> pretty)
            : m_pretty(std::move(pretty))
        { }

        // Returning false leaves the message unhandled, and Qt answers it with an error. Returning
        // true without a reply keeps the caller waiting until its own timeout.
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
        {
            if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties")
                || message.member() != QLatin1String("Get"))
                return false;
            // The Get method of D-Bus properties returns a variant, so the string is wrapped in
            // QDBusVariant; a bare string would have another signature.
            if (m_pretty)
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*m_pretty))));
            return true;
        }
        QString introspect(const QString&) const override { return {}; }

    private:
        std::optional<QString> m_pretty;
    };

    // A bus of the test's own, from which the one the host name is asked on is told apart.
    class HostnamedTest : public testing::Test {
    protected:
        void SetUp() override
        {
            // The daemon prints its address on descriptor 1, its standard output, which is read
            // below. Without forking it stays the process QProcess started, so TearDown can kill
            // it.
            m_daemon.start(QStringLiteral("dbus-daemon"),
                { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
            ASSERT_TRUE(m_daemon.waitForStarted(5000)) << "dbus-daemon does not start (Debian package dbus-daemon)";
            QDeadlineTimer deadline(std::chrono::seconds(10));
            // Waits for a whole line, so that a half-written address is not used. After ten
            // seconds the loop gives up and the empty address fails the assertion below.
            while (!m_daemon.canReadLine() && !deadline.hasExpired())
                m_daemon.waitForReadyRead(100);
            const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
            ASSERT_FALSE(address.isEmpty()) << "dbus-daemon printed no address";
            // Service and asker get a connection each, under different names, so the question
            // travels through the daemon as it would between two programs.
            m_service = QDBusConnection::connectToBus(address, QStringLiteral("tessil-hostnamed"));
            m_asker = QDBusConnection::connectToBus(address, QStringLiteral("tessil-hostname-asker"));
            ASSERT_TRUE(m_service.isConnected() && m_asker.isConnected());
            m_thread.start();
        }

        void TearDown() override
        {
            // The thread is stopped first, so no message is being handled when the connections
            // close and the fake service is later destroyed.
            m_thread.quit();
            m_thread.wait();
            QDBusConnection::disconnectFromBus(QStringLiteral("tessil-hostnamed"));
            QDBusConnection::disconnectFromBus(QStringLiteral("tessil-hostname-asker"));
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }

        // Needs the connection and the running thread from SetUp. The object moves to that thread
        // before it is registered, so even the first call is handled there and not on the test's
        // thread, which is blocked waiting for the reply.
        void serve(std::optional<QString> pretty)
        {
            m_hostnamed = std::make_unique<FakeHostnamed>(std::move(pretty));
            m_hostnamed->moveToThread(&m_thread);
            ASSERT_TRUE(
                m_service.registerVirtualObject(QStringLiteral("/org/freedesktop/hostname1"), m_hostnamed.get()));
            // The name is claimed last: whoever sees it owned finds the object already at its
            // path.
            ASSERT_TRUE(m_service.registerService(QStringLiteral("org.freedesktop.hostname1")));
        }

        std::string machineInfo(std::string_view contents)
        {
            auto path = m_scratch.path() / "machine-info";
            std::ofstream(path, std::ios::binary) << contents;
            return path;
        }

        QProcess m_daemon;
        QThread m_thread;
        // QDBusConnection has no default constructor, so both members begin as unconnected ones
        // until SetUp assigns them.
        QDBusConnection m_service { QString() };
        QDBusConnection m_asker { QString() };
        std::unique_ptr<FakeHostnamed> m_hostnamed;
        ScratchFolder m_scratch;
    };

    TEST_F(HostnamedTest, ItsPrettyNameComesBeforeTheFile)
    {
        serve(QStringLiteral("Zoë’s Laptop"));
        auto pretty = hostnamedPrettyName(m_asker, std::chrono::seconds(5));
        EXPECT_EQ(pretty, "Zoë’s Laptop");
        // The file names another host, so this passes only if the service's answer takes
        // precedence.
        EXPECT_EQ(localHostName(pretty, machineInfo("PRETTY_HOSTNAME=Old\n")), "Zoë’s Laptop");
    }

    TEST_F(HostnamedTest, ABlankAnswerLeavesTheFileToSay)
    {
        serve(QStringLiteral(" "));
        auto pretty = hostnamedPrettyName(m_asker, std::chrono::seconds(5));
        // The blank comes back unchanged; rejecting it is left to localHostName, which then reads
        // the file.
        EXPECT_EQ(pretty, " ");
        EXPECT_EQ(localHostName(pretty, machineInfo("PRETTY_HOSTNAME=Den\n")), "Den");
    }

    TEST_F(HostnamedTest, NoAnswerIsNoName)
    {
        // This must come before serve, while the service name still has no owner.
        EXPECT_EQ(hostnamedPrettyName(m_asker, std::chrono::seconds(5)), std::nullopt) << "nobody owns the name";
        EXPECT_EQ(hostnamedPrettyName(QDBusConnection(QString()), std::chrono::seconds(5)), std::nullopt) << "no bus";

        serve(std::nullopt);
        // Started after serve, so the setup does not count. The five seconds leave a slow machine
        // ample room over the 300 milliseconds asked for.
        QDeadlineTimer deadline(std::chrono::seconds(5));
        EXPECT_EQ(hostnamedPrettyName(m_asker, std::chrono::milliseconds(300)), std::nullopt) << "a silent service";
        EXPECT_FALSE(deadline.hasExpired()) << "waited longer than asked";
        EXPECT_EQ(localHostName(std::nullopt, machineInfo("PRETTY_HOSTNAME=Den\n")), "Den");
    }

} // namespace
} // namespace tessil
