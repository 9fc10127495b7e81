// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"
#include "ProcessOutcome.h"
#include "ScratchFolder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessil {

// Runs tessil-remote as a person would, with its identity in a folder of the test's own, while the test's
// event loop keeps turning (a server in the test answers it).
class RemoteProcess {
public:
    explicit RemoteProcess(const ScratchFolder& scratch)
        : m_environment(QProcessEnvironment::systemEnvironment())
        , m_configFolder((scratch.path() / "remote-config").string())
    {
        m_environment.insert("XDG_CONFIG_HOME", QString::fromStdString(m_configFolder));
        // No Avahi daemon is asked anything.
        m_environment.insert(
            "DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString("unix:path=" + (scratch.path() / "no-bus").string()));
    }

    std::string identityFolder() const { return m_configFolder + "/tessil-remote"; }

    // Standard output goes to outputFile when one is given.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QString& outputFile = {}) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        if (!outputFile.isEmpty())
            process->setStandardOutputFile(outputFile);
        process->start(TESSIL_REMOTE_EXECUTABLE, arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    static Outcome finish(QProcess& process)
    {
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "tessil-remote did not end";
            process.kill();
            process.waitForFinished();
            return {};
        }
        return outcomeOf(process);
    }

    Outcome run(const QStringList& arguments, const std::string& input = {}) const
    {
        auto process = start(arguments);
        if (!input.empty())
            process->write(input.data(), static_cast<qint64>(input.size()));
        process->closeWriteChannel();
        return finish(*process);
    }

    // Waits for the next line of standard output, without its newline; empty when none comes.
    static std::string readLine(QProcess& process)
    {
        if (!waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                std::chrono::seconds(20))
            || !process.canReadLine()) {
            ADD_FAILURE() << "no line from tessil-remote; standard error: "
                          << process.readAllStandardError().toStdString();
            return {};
        }
        return process.readLine().chopped(1).toStdString();
    }

private:
    QProcessEnvironment m_environment;
    std::string m_configFolder;
};

} // namespace tessil
