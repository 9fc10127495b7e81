// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HostApplication.h"

#include "platform/choice/Backends.h"

#include <QApplication>
#include <QGuiApplication>

namespace tessil {

HostApplication::HostApplication(const char* programPath, const PlatformChoice& platform, Kind kind)
    : m_program(programPath != nullptr && *programPath != '\0' ? programPath : "tessil")
{
    m_arguments = { m_program.data(), nullptr, nullptr, nullptr };
    auto probe = DisplayProbe::open(platform);
    if (!probe.whyNoDisplay().empty()) {
        m_whyNoDisplay = probe.whyNoDisplay();
        m_application = std::make_unique<QCoreApplication>(m_count, m_arguments.data());
        return;
    }
    // Kept out of the X session manager, which would save this instance and start it again with the session
    // beside the one its autostart entry starts.
    qunsetenv("SESSION_MANAGER");
    if (platform.platform == Platform::x11 || platform.platform == Platform::wayland
        || platform.platform == Platform::portal) {
        // On Wayland, Qt's own Wayland plugin: its xcb one would reach Xwayland, or nothing.
        m_arguments[1] = m_platformOption.data();
        m_arguments[2] = platform.platform != Platform::x11 ? m_waylandName.data() : m_platformName.data();
        m_count = 3;
    }
    if (kind == Kind::windows)
        m_application = std::make_unique<QApplication>(m_count, m_arguments.data());
    else
        m_application = std::make_unique<QGuiApplication>(m_count, m_arguments.data());
    // Qt's own connection is up: the probe's may go now without the server resetting in between.
    probe.close();
}

HostApplication::~HostApplication() = default;

} // namespace tessil
