// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>

#include <filesystem>

namespace tessil {

// The environment for a program a test runs as a user would, in folders of the test's own below `root`: its
// runtime folder (the control socket), settings, state and data (the private-file key store, since no session bus
// answers). No display is reached, and no Avahi daemon is asked or told anything.
inline QProcessEnvironment privateEnvironment(const std::filesystem::path& root)
{
    auto folder = [&](const char* name) { return QString::fromStdString((root / name).string()); };
    for (const char* name : { "run", "config", "data", "state" })
        std::filesystem::create_directory(root / name);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY" })
        environment.remove(name);
    environment.insert("XDG_RUNTIME_DIR", folder("run"));
    environment.insert("XDG_CONFIG_HOME", folder("config"));
    environment.insert("XDG_DATA_HOME", folder("data"));
    environment.insert("XDG_STATE_HOME", folder("state"));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder("no-bus"));
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder("no-system-bus"));
    return environment;
}

} // namespace tessil
