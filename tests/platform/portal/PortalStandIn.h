// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The portal's stand-in of the tests (portal-stand-in.py, python3-gi) on a session bus of their own, and the calls
// that steer it and read what it saw.

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

namespace tessil {

class PortalStandIn {
public:
    // Starts the bus and the stand-in with the arguments; a fatal failure of the test when either does not start.
    void start(const QString& connectionName, const QStringList& arguments = {})
    {
        using namespace std::chrono_literals;
        m_name = connectionName;
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        ASSERT_TRUE(m_daemon.waitForStarted(5000)) << "dbus-daemon does not start (Debian package dbus-daemon)";
        QDeadlineTimer deadline(10s);
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        const auto address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon printed no address";
        m_bus = QDBusConnection::connectToBus(address, m_name);
        ASSERT_TRUE(m_bus.isConnected()) << m_bus.lastError().message().toStdString();

        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_standIn.setProcessEnvironment(environment);
        m_standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_standIn.start(QStringLiteral(TESSIL_PORTAL_STAND_IN), arguments);
        ASSERT_TRUE(m_standIn.waitForReadyRead(10000)) << "the portal's stand-in did not start (python3-gi)";
        ASSERT_EQ(m_standIn.readLine().trimmed(), "ready");
    }

    ~PortalStandIn()
    {
        for (QProcess* process : { &m_standIn, &m_daemon }) {
            process->kill();
            process->waitForFinished();
        }
        if (!m_name.isEmpty())
            QDBusConnection::disconnectFromBus(m_name);
    }

    // The connection the code under test uses: the stand-in serves its sessions on it alone.
    QDBusConnection& bus() { return m_bus; }

    static QDBusMessage control(const char* method, const QVariantList& arguments = {})
    {
        auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/tessil/StandIn"), QStringLiteral("org.tessil.StandIn"), method);
        message.setArguments(arguments);
        return message;
    }
    QDBusMessage call(const char* method, const QVariantList& arguments = {})
    {
        return m_bus.call(control(method, arguments));
    }
    // For the steps the stand-in answers only once the code under test has answered it in turn.
    QDBusPendingCall callLater(const char* method, const QVariantList& arguments = {})
    {
        return m_bus.asyncCall(control(method, arguments));
    }

    unsigned count(const char* which)
    {
        const auto reply = call(which);
        return reply.arguments().isEmpty() ? 0 : reply.arguments().first().toUInt();
    }
    // The consents the user was asked for, and those the stand-in keeps.
    unsigned asks() { return count("Asks"); }
    QStringList tokens()
    {
        const auto reply = call("Tokens");
        return reply.arguments().isEmpty() ? QStringList() : reply.arguments().first().toStringList();
    }

private:
    QString m_name;
    QProcess m_daemon;
    QProcess m_standIn;
    QDBusConnection m_bus { QString() };
};

} // namespace tessil
