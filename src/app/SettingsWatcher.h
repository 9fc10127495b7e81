// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Settings.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <functional>
#include <string>

namespace tessil {

// Reads the settings file again whenever it changes — written in place, replaced by an editor's rename, made or
// removed — and when asked (SIGHUP), and hands the settings on when they differ from the last ones. A burst of
// changes is read once. Main thread only.
class SettingsWatcher final {
public:
    using Changed = std::function<void(Settings settings)>;
    using Warn = std::function<void(const std::string& line)>;

    SettingsWatcher(std::string path, Settings current, Changed changed, Warn warn);

    SettingsWatcher(const SettingsWatcher&) = delete;
    SettingsWatcher& operator=(const SettingsWatcher&) = delete;

    void reread();

private:
    void watch();

    std::string m_path;
    Settings m_current;
    Changed m_changed;
    Warn m_warn;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

} // namespace tessil
