// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusMessage>

namespace tessil {

// The uuid of Tessil's GNOME Shell extension, which must be installed and enabled for the window list.
inline constexpr const char* gnomeExtensionUUID = "tessil@tessil.app";

// Tessil's GNOME Shell extension serves one bus connection: the one that registered with it, from a process
// running the tessil program it was installed for. Until then, and once that connection has left the bus, its
// methods are not there (an unknown method); to another connection they are refused (access denied). Every caller
// of this process shares the session bus's one connection, so one registration serves them all; it is made again
// whenever the extension does not serve it (enabled again, the shell restarted).

// A call of one of the extension's methods (org.tessil.Windows at /org/tessil/Windows of org.gnome.Shell).
QDBusMessage gnomeExtensionMethod(const char* method);
// The registration of the session bus's connection.
QDBusMessage gnomeExtensionRegistration();
// Whether a reply says the extension does not serve this connection (yet), so that registering may help.
bool gnomeExtensionRefused(const QDBusMessage& reply);
// Calls and waits at most timeoutMilliseconds; when the extension does not serve this connection, registers and
// calls once more. The reply is the call's, or the registration's error when registering failed.
QDBusMessage callGnomeExtension(const QDBusMessage& message, int timeoutMilliseconds);

} // namespace tessil
