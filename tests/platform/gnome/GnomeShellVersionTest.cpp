// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeExtensionPlacement.h"

#include "GnomeShell.h"

#include <QProcess>

// Beside a headless gnome-shell of its own (scripts/with-gnome.sh --shell).

namespace tessil {
namespace {

    // Compares the major version that runningGnomeShellMajor returns with the one the installed
    // gnome-shell program prints.
    TEST(GnomeShellVersionTest, TheRunningShellTellsItsMajorVersion)
    {
        QProcess shell;
        shell.start("gnome-shell", { "--version" });
        ASSERT_TRUE(shell.waitForFinished(10000));
        // "GNOME Shell 43.9"
        const auto installed = QString::fromUtf8(shell.readAllStandardOutput()).section(' ', 2).section('.', 0, 0);
        // Asking the shell directly first makes one that does not answer fail here with its D-Bus
        // error, instead of as a puzzling mismatch of numbers below.
        const auto property = test::shellCall(
            "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get", { "org.gnome.Shell", "ShellVersion" });
        ASSERT_EQ(property.type(), QDBusMessage::ReplyMessage) << property.errorMessage().toStdString();
        EXPECT_EQ(runningGnomeShellMajor(), installed.toInt());
    }

} // namespace
} // namespace tessil
