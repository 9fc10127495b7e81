// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeShellExtension.h"

#include "GnomeShell.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>

// Beside a headless gnome-shell of its own with Tessil's extension installed for this test program
// (scripts/with-gnome.sh --shell). The other program of the session is gdbus.

namespace tessil {
namespace {

    struct Answer {
        bool succeeded = false;
        QString output;
    };

    Answer gdbusCall(const char* path, const char* method)
    {
        QProcess gdbus;
        gdbus.start(
            "gdbus", { "call", "--session", "--dest", "org.gnome.Shell", "--object-path", path, "--method", method });
        if (!gdbus.waitForFinished(10000))
            return { false, "gdbus did not finish" };
        return { gdbus.exitStatus() == QProcess::NormalExit && gdbus.exitCode() == 0,
            QString::fromUtf8(gdbus.readAllStandardOutput() + gdbus.readAllStandardError()) };
    }

    bool exports(const QDBusConnection& bus, const char* path, const char* interface)
    {
        const auto reply = bus.call(QDBusMessage::createMethodCall(
            "org.gnome.Shell", path, "org.freedesktop.DBus.Introspectable", "Introspect"));
        return reply.arguments().value(0).toString().contains(QLatin1String(interface));
    }

    // Enabled without registering, as when tessil is not running.
    bool enabledUnregistered()
    {
        const auto reply = test::shellCall("/org/gnome/Shell", "org.gnome.Shell.Extensions", "EnableExtension",
            { QString::fromLatin1(gnomeExtensionUUID) });
        return reply.type() == QDBusMessage::ReplyMessage && waitUntil([] {
            return exports(QDBusConnection::sessionBus(), "/org/tessil/Extension", "org.tessil.Extension");
        });
    }

    const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

    TEST(GnomeExtensionCallerTest, AnotherProgramIsRefusedWhetherOrNotTessilIsThere)
    {
        ASSERT_TRUE(enabledUnregistered());
        // tessil not connected: the methods are not there at all, and another program cannot register.
        EXPECT_FALSE(exports(QDBusConnection::sessionBus(), "/org/tessil/Windows", "org.tessil.Windows"));
        for (const char* method : { "org.tessil.Windows.GetClipboardText", "org.tessil.Windows.ListWindows" }) {
            SCOPED_TRACE(method);
            const auto answer = gdbusCall("/org/tessil/Windows", method);
            EXPECT_FALSE(answer.succeeded);
            EXPECT_TRUE(answer.output.contains(unknownMethod)) << answer.output.toStdString();
        }
        const auto registration = gdbusCall("/org/tessil/Extension", "org.tessil.Extension.Register");
        EXPECT_FALSE(registration.succeeded);
        EXPECT_TRUE(registration.output.contains(denied)) << registration.output.toStdString();
        EXPECT_FALSE(exports(QDBusConnection::sessionBus(), "/org/tessil/Windows", "org.tessil.Windows"));

        // tessil registered: the same calls of another program are refused.
        ASSERT_TRUE(test::extensionAnswers());
        for (const char* method : { "org.tessil.Windows.GetClipboardText", "org.tessil.Windows.ListWindows" }) {
            SCOPED_TRACE(method);
            const auto answer = gdbusCall("/org/tessil/Windows", method);
            EXPECT_FALSE(answer.succeeded);
            EXPECT_TRUE(answer.output.contains(denied)) << answer.output.toStdString();
        }
    }

    // A second connection of this program stands for a tessil that ran before: while it is on the bus it alone
    // is served; once it has left, the methods are withdrawn and the next tessil registers.
    TEST(GnomeExtensionCallerTest, TheMethodsAreServedOnlyWhileTheRegisteredConnectionIsOnTheBus)
    {
        ASSERT_TRUE(enabledUnregistered());
        const QString name = QStringLiteral("earlier-tessil");
        {
            auto earlier = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            ASSERT_TRUE(earlier.isConnected());
            const auto registered = earlier.call(gnomeExtensionRegistration());
            ASSERT_EQ(registered.type(), QDBusMessage::ReplyMessage) << registered.errorMessage().toStdString();
            EXPECT_EQ(earlier.call(gnomeExtensionMethod("Workspace")).type(), QDBusMessage::ReplyMessage);

            const auto refused = QDBusConnection::sessionBus().call(gnomeExtensionRegistration());
            EXPECT_EQ(refused.errorName(), denied);
            EXPECT_EQ(QDBusConnection::sessionBus().call(gnomeExtensionMethod("Workspace")).errorName(), denied);
        }
        QDBusConnection::disconnectFromBus(name);
        EXPECT_TRUE(waitUntil(
            [] { return !exports(QDBusConnection::sessionBus(), "/org/tessil/Windows", "org.tessil.Windows"); }));
        EXPECT_TRUE(test::extensionAnswers());
    }

} // namespace
} // namespace tessil
