// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class QDBusConnection;

namespace tessil {

// The name people know this computer by: the pretty host name as systemd-hostnamed tells it on the system bus
// (what the desktop's settings change), else as /etc/machine-info holds it, else the kernel's host name, else
// "Computer". Without an application object the bus is not asked.
std::string localHostName();

// The same from the pretty name hostnamed gave (absent: it did not answer) and the machine-info file at
// machineInfoPath.
std::string localHostName(const std::optional<std::string>& hostnamedPretty, const std::string& machineInfoPath);

// Without hostnamed: the machine-info file at machineInfoPath, else the kernel's host name, else "Computer".
std::string localHostName(const std::string& machineInfoPath);

// hostnamed's PrettyHostname (org.freedesktop.hostname1) on bus; absent when no answer comes within timeout.
std::optional<std::string> hostnamedPrettyName(const QDBusConnection& bus, std::chrono::milliseconds timeout);

// The value of PRETTY_HOSTNAME in the text of a machine-info file (shell-style KEY=value lines), with its
// quoting undone; empty when it has none.
std::string prettyHostName(std::string_view machineInfo);

} // namespace tessil
