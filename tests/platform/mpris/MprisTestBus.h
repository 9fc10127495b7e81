// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tessil {

// A session bus of the test's own, and mpv with its MPRIS script playing a generated 30 s tagged track that
// has a cover picture beside it (which is where the script looks for art).
class MprisTestBus {
public:
    // The tags are written into the track by start(), so a test can compare what the player
    // reports with these same constants.
    static constexpr const char* title = "Song One";
    static constexpr const char* artist = "The Band";
    static constexpr const char* album = "First Album";

    ~MprisTestBus()
    {
        // The player and both named connections go before the daemon, while their bus is still
        // there. Dropping the names matters too: Qt hands back an existing connection for a known
        // name, so a later bus in the same process would otherwise get the old one.
        stopPlayer();
        QDBusConnection::disconnectFromBus(QStringLiteral("tessil-mpris-test"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tessil-mpris-test-player"));
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    // Empty when everything runs; otherwise what failed.
    QString start()
    {
        if (!m_folder.isValid())
            return QStringLiteral("no scratch folder");
        // With --nofork the daemon stays this object's own child, which the destructor can kill;
        // the address arrives on its standard output.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted(5000))
            return QStringLiteral("dbus-daemon does not start (Debian package dbus-daemon)");
        QDeadlineTimer deadline(std::chrono::seconds(10));
        // Output may come in pieces, so this waits for a whole line, in steps of at most 100 ms.
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty())
            return QStringLiteral("dbus-daemon printed no address");
        m_bus = QDBusConnection::connectToBus(m_address, QStringLiteral("tessil-mpris-test"));
        if (!m_bus.isConnected())
            return QStringLiteral("cannot connect to the private bus: ") + m_bus.lastError().message();

        if (auto failed = run(QStringLiteral("ffmpeg"),
                { "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-metadata",
                    QString("title=") + title, "-metadata", QString("artist=") + artist, "-metadata",
                    QString("album=") + album, trackPath() });
            !failed.isEmpty())
            return failed;
        return run(QStringLiteral("ffmpeg"),
            { "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x32", "-frames:v", "1", coverPath() });
    }

    // Needs a successful start() first, for the address and the track. An empty result means only
    // that the process runs; mpv may not be on the bus yet, which waitUntil() can wait for.
    QString startPlayer()
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        environment.remove(QStringLiteral("DISPLAY"));
        m_player.setProcessEnvironment(environment);
        m_player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_player.setStandardOutputFile(QProcess::nullDevice());
        // With --idle=no mpv quits at the end of the track, so a test has about 30 s of playback.
        m_player.start(QStringLiteral("mpv"),
            { "--no-config", "--no-terminal", "--script=/usr/lib/mpv-mpris/mpris.so", "--ao=null", "--no-video",
                "--idle=no", trackPath() });
        if (!m_player.waitForStarted(5000))
            return QStringLiteral("mpv does not start (Debian packages mpv and mpv-mpris)");
        return {};
    }

    // Does nothing when no player runs, so a test may call it and the destructor again.
    void stopPlayer()
    {
        if (m_player.state() == QProcess::NotRunning)
            return;
        m_player.terminate();
        if (!m_player.waitForFinished(5000))
            m_player.kill();
        m_player.waitForFinished(5000);
    }

    // Runs the event loop until done says so; false when the deadline passes first.
    static bool waitUntil(
        const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        QDeadlineTimer deadline(timeout);
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with a timeout of zero.
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            // Signals and asynchronous replies are delivered here, so a condition that depends on
            // them can change between two tests.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }

    QDBusConnection& bus() { return m_bus; }
    // A second client of the bus, for players a test makes itself: calls within one connection never go
    // through the bus.
    QDBusConnection playerBus()
    {
        // Repeated calls share one connection, since the name stays the same.
        return QDBusConnection::connectToBus(m_address, QStringLiteral("tessil-mpris-test-player"));
    }
    QString trackPath() const { return m_folder.filePath(QStringLiteral("track.ogg")); }
    QString coverPath() const { return m_folder.filePath(QStringLiteral("cover.png")); }

private:
    static QString run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // A program that cannot start also ends up here, as waitForFinished() then returns false;
        // the exit code counts only after a normal exit.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return program + " failed: " + QString::fromUtf8(process.readAll());
        return {};
    }

    // Declared first and so destroyed last: the files outlive both processes.
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QProcess m_player;
    QString m_address;
    // A placeholder that is not connected, until start() replaces it.
    QDBusConnection m_bus { QStringLiteral("unconnected") };
};

} // namespace tessil
