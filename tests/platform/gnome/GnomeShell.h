// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventLoop.h"
#include "platform/gnome/GnomeShellExtension.h"
#include "windowlist/TestWindow.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <string>

// What the GNOME tests share: the extension switched on and off through the shell's own D-Bus, and the test
// windows. The extension serves the test program as it would tessil.

namespace tessil::test {

inline QDBusMessage shellCall(
    const char* path, const char* interface, const char* method, const QVariantList& arguments = {})
{
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

// Whether the extension serves this process, which registers with it first, as tessil does.
inline bool extensionAnswers()
{
    return callGnomeExtension(gnomeExtensionMethod("Workspace"), 1000).type() == QDBusMessage::ReplyMessage;
}

// Enables or disables Tessil's extension and waits until it serves this process, or no longer does.
inline bool setExtensionEnabled(bool enabled)
{
    const auto reply = shellCall("/org/gnome/Shell", "org.gnome.Shell.Extensions",
        enabled ? "EnableExtension" : "DisableExtension", { QStringLiteral("tessil@tessil.app") });
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    return waitUntil([&] { return extensionAnswers() == enabled; });
}

} // namespace tessil::test
