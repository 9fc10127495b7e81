// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SettingsWatcher.h"

#include <QFileInfo>

namespace tessil {

namespace {
    // Editors write a file in several steps (truncate, write, rename); the settings are read once they are done.
    constexpr std::chrono::milliseconds settleTime { 100 };
} // namespace

SettingsWatcher::SettingsWatcher(std::string path, Settings current, Changed changed, Warn warn)
    : m_path(std::move(path))
    , m_current(std::move(current))
    , m_changed(std::move(changed))
    , m_warn(std::move(warn))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleTime);
    QObject::connect(&m_settle, &QTimer::timeout, &m_watcher, [this] { reread(); });
    QObject::connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_watcher, [this] { m_settle.start(); });
    QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_watcher, [this] { m_settle.start(); });
    watch();
}

void SettingsWatcher::watch()
{
    // The folder tells of the file being made, removed or renamed over; the file of writes in place. A file
    // replaced by a rename is a new one, so it is added again after each change.
    const QString file = QString::fromStdString(m_path);
    const QString folder = QFileInfo(file).absolutePath();
    if (!m_watcher.directories().contains(folder) && QFileInfo::exists(folder))
        m_watcher.addPath(folder);
    if (!m_watcher.files().contains(file) && QFileInfo::exists(file))
        m_watcher.addPath(file);
}

void SettingsWatcher::reread()
{
    watch();
    Settings settings = Settings::read(readSettingsFile(m_path, m_warn), m_warn);
    if (settings == m_current)
        return;
    m_current = settings;
    m_changed(std::move(settings));
}

} // namespace tessil
