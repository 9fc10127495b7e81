// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTemporaryDir>

#include <string>
#include <thread>

struct wl_display;

namespace tessil::testing {

// A Wayland server of the test's own, on a thread of its own, that offers a seat, one 1024x768 output and
// whichever of the virtual-device managers it is told to; the devices made through them accept every request
// and do nothing. For what a client does with a compositor that lacks a protocol, or that goes away. Sets
// XDG_RUNTIME_DIR and WAYLAND_DISPLAY to reach it.
class MiniCompositor {
public:
    struct Offers {
        bool virtualPointer = false;
        bool virtualKeyboard = false;
    };

    explicit MiniCompositor(Offers offers);
    ~MiniCompositor();

    // Ends the server, closing every client's connection.
    void stop();

private:
    QTemporaryDir m_runtime;
    wl_display* m_display = nullptr;
    std::thread m_thread;
};

} // namespace tessil::testing
