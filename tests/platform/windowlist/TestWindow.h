// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace tessil::test {

// A window of the tests' own client (wayland_test_window, TESSIL_TEST_WINDOW), shown once the constructor returns,
// closed by the destructor. The client ends when the desktop asks the window to close.
class TestWindow {
public:
    TestWindow(const std::string& appID, const std::string& title)
    {
        m_process.start(
            QStringLiteral(TESSIL_TEST_WINDOW), { QString::fromStdString(appID), QString::fromStdString(title) });
        EXPECT_TRUE(waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }))
            << "the test window did not show";
    }
    ~TestWindow()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

} // namespace tessil::test
