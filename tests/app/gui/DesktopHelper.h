// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace tessil {

// The tray host and the assistive technology of desktop_helper.py, asked while this process's event loop runs
// (both talk to this very process over D-Bus).
class DesktopHelper {
public:
    DesktopHelper()
    {
        // Debian's own interpreter, which has the GObject and AT-SPI bindings.
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({ QStringLiteral(TESSIL_DESKTOP_HELPER) });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        started = waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; })
            && m_process.readLine().trimmed() == "ready";
        if (!started)
            ADD_FAILURE() << "the tray host did not start";
    }
    ~DesktopHelper()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // An answer with an error fails the test unless it is expected (while waiting for something to appear).
    QJsonObject ask(const QString& command, bool errorExpected = false)
    {
        m_process.write((command + QLatin1Char('\n')).toUtf8());
        if (!waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; })) {
            ADD_FAILURE() << "no answer to " << command.toStdString();
            return {};
        }
        QJsonObject answer = QJsonDocument::fromJson(m_process.readLine()).object();
        if (answer.contains(QLatin1String("error")) && !errorExpected)
            ADD_FAILURE() << command.toStdString() << ": " << answer.value("error").toString().toStdString();
        return answer;
    }

    // The showing accessible objects of this process.
    // Empty until the application has joined the accessibility bus.
    QJsonArray accessibles(qint64 pid = QCoreApplication::applicationPid())
    {
        return ask(QStringLiteral("a11y %1").arg(pid), true)["objects"].toArray();
    }

    // Presses a control by its role ("push button", "check box") and name, through AT-SPI, once it shows.
    bool press(const QString& role, const QString& name, qint64 pid = QCoreApplication::applicationPid())
    {
        pressLater(role, name, pid);
        return pressed();
    }

    // The same for a control that a modal loop of this process is about to show: asked now, answered later.
    void pressLater(const QString& role, const QString& name, qint64 pid = QCoreApplication::applicationPid())
    {
        QString spaced = role;
        spaced.replace(QLatin1Char(' '), QLatin1Char('_'));
        m_process.write(QStringLiteral("press %1 %2 %3\n").arg(pid).arg(spaced, name).toUtf8());
    }
    bool pressed()
    {
        if (!waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; })) {
            ADD_FAILURE() << "no answer to a press";
            return false;
        }
        QJsonObject answer = QJsonDocument::fromJson(m_process.readLine()).object();
        if (answer.contains(QLatin1String("error")))
            ADD_FAILURE() << answer.value("error").toString().toStdString();
        return answer.value("ok").toBool();
    }

    static bool hasAccessible(const QJsonArray& objects, const QString& role, const QString& name)
    {
        for (const auto& object : objects)
            if (object.toObject()["role"].toString() == role && object.toObject()["name"].toString() == name)
                return true;
        return false;
    }

    bool started = false;

private:
    QProcess m_process;
};

// Saves what the screen shows of a widget's window (with what the window manager draws around it) as a PNG
// among the test artifacts.
inline void saveScreenshot(const QWidget& widget, const QString& name, int margin = 24)
{
    QDir().mkpath(QStringLiteral(TESSIL_ARTIFACTS));
    drainEvents();
    // The frame as the window manager draws it; while Qt still works it out it can be smaller than the window.
    const QRect area = widget.frameGeometry().united(widget.geometry()).adjusted(-margin, -margin, margin, margin);
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    EXPECT_TRUE(shot.save(QStringLiteral(TESSIL_ARTIFACTS "/") + name + QStringLiteral(".png")));
}

} // namespace tessil
