// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/choice/PlatformChoice.h"

#include <QCoreApplication>

#include <array>
#include <memory>
#include <string>

namespace tessil {

// The application object of a serving instance, made by the front end that needs it: a QApplication when
// windows will be shown, a QGuiApplication for the clipboard alone, a core application when the platform has no
// display — on the X11 set always on the X display (Qt's xcb plugin), the one the input goes to. Qt's xcb plugin
// ends the process when it cannot open its display, hence the look through XCB first.
class HostApplication {
public:
    enum class Kind {
        // No window: the clipboard and nothing else of the display.
        headless,
        windows,
    };

    HostApplication(const char* programPath, const PlatformChoice& platform, Kind kind);
    ~HostApplication();

    HostApplication(const HostApplication&) = delete;
    HostApplication& operator=(const HostApplication&) = delete;

    // Empty when the application is a GUI one on the platform's display; else why not.
    const std::string& whyNoDisplay() const { return m_whyNoDisplay; }

private:
    std::string m_program;
    std::array<char, 10> m_platformOption { "-platform" };
    std::array<char, 4> m_platformName { "xcb" };
    std::array<char, 8> m_waylandName { "wayland" };
    // Qt keeps the count and the strings for the application's lifetime and takes out what it reads.
    std::array<char*, 4> m_arguments {};
    int m_count = 1;
    std::string m_whyNoDisplay;
    std::unique_ptr<QCoreApplication> m_application;
};

} // namespace tessil
