// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeShellExtension.h"

#include <QDBusConnection>
#include <QDBusError>

namespace tessil {

// Builds the messages for the shell's extension and sends calls to it, registering this connection
// and repeating the call once when the reply says it is not served.
QDBusMessage gnomeExtensionMethod(const char* method)
{
    return QDBusMessage::createMethodCall("org.gnome.Shell", "/org/tessil/Windows", "org.tessil.Windows", method);
}

QDBusMessage gnomeExtensionRegistration()
{
    return QDBusMessage::createMethodCall(
        "org.gnome.Shell", "/org/tessil/Extension", "org.tessil.Extension", "Register");
}

bool gnomeExtensionRefused(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return false;
    // A shell that is absent from the bus or too slow to answer does not count as a refusal:
    // registering would meet the same trouble.
    const auto type = QDBusError(reply).type();
    return type == QDBusError::UnknownMethod || type == QDBusError::UnknownObject
        || type == QDBusError::UnknownInterface || type == QDBusError::AccessDenied;
}

QDBusMessage callGnomeExtension(const QDBusMessage& message, int timeoutMilliseconds)
{
    auto bus = QDBusConnection::sessionBus();
    const auto reply = bus.call(message, QDBus::Block, timeoutMilliseconds);
    if (!gnomeExtensionRefused(reply))
        return reply;
    const auto registered = bus.call(gnomeExtensionRegistration(), QDBus::Block, timeoutMilliseconds);
    if (registered.type() != QDBusMessage::ReplyMessage)
        return registered;
    // Not tried a third time: a second refusal goes to the caller. Each call has the full timeout,
    // so the whole may take up to three times as long.
    return bus.call(message, QDBus::Block, timeoutMilliseconds);
}

} // namespace tessil
