// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessil {

// Tells the service manager that started this process (systemd, through NOTIFY_SOCKET) how it is doing: "READY=1"
// once phones can connect, "STOPPING=1" when it ends, with a "STATUS=" line it shows. Nothing happens without a
// manager; a message that cannot be sent is dropped, as the manager then learns from the process itself.
void notifyServiceManager(const std::string& state);

} // namespace tessil
