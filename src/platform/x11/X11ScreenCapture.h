// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/x11/X11Connection.h"
#include "screen/CursorOverlay.h"
#include "screen/ScreenCapture.h"

#include <xcb/damage.h>
#include <xcb/shm.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessil {

// Captures the primary RandR monitor of an X display (the whole root window where RandR cannot list monitors).
// Each grab sends the image and cursor requests together: the image through a MIT-SHM segment (a plain
// GetImage where the server cannot share memory), the XFixes cursor image with the pointer position. XDamage
// says when the screen may have changed; the image is then compared with the last one, so that a still screen
// gives no picture, and where damage missed a change once, every grab takes the image. libyuv scales it with a box
// filter and converts it to I420, BT.601 limited range, and the cursor (premultiplied ARGB) is drawn in at the
// picture's scale. The capture ends when the connection is lost or the monitor is gone or resized.
class X11ScreenCapture final : public ScreenCapture {
public:
    // An empty name means the display DISPLAY names.
    explicit X11ScreenCapture(std::string displayName = {});
    ~X11ScreenCapture() override;

    X11ScreenCapture(const X11ScreenCapture&) = delete;
    X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

    Result<CaptureArea, CaptureFailure> open() override;
    void setOutputSize(int width, int height) override;
    Grab grab(bool evenIfUnchanged) override;
    // The X connection: damage to the screen arrives on it as events.
    int changeDescriptor() override;
    bool changedSinceGrab() override;

private:
    struct Monitor {
        xcb_atom_t name = XCB_ATOM_NONE;
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;

        friend bool operator==(const Monitor&, const Monitor&) = default;
    };

    bool findMonitor(Monitor& monitor);
    // Two images taken in turn, so that a new one is compared with the last without a copy: shared-memory
    // segments, or memory of our own where the server cannot share (the image then comes in the reply).
    struct Image {
        std::uint8_t* pixels = nullptr;
        std::uint8_t* shared = nullptr; // the attached segment
        xcb_shm_seg_t segment = XCB_NONE;
        Bytes own;
    };

    bool shareMemory(Image& image);
    void releaseImages();
    // The screen as last seen, without the cursor.
    std::uint8_t* screen() { return m_images[m_latest].pixels; }
    // Reads the events that came; false when the capture must end.
    bool readEvents();
    // Takes the events that arrived into the flags; false when the connection failed.
    bool takeEvents();
    void convert();
    Grab end();

    std::string m_displayName;
    XcbConnectionHandle m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    Monitor m_monitor;
    bool m_randr = false;
    bool m_xfixes = false;
    std::uint8_t m_randrEvent = 0;
    std::uint8_t m_damageEvent = 0;
    xcb_damage_damage_t m_damage = XCB_NONE;

    Image m_images[2];
    int m_latest = 0;
    std::size_t m_imageSize = 0;
    bool m_haveScreen = false;
    Bytes m_scaled;
    I420Picture m_picture;

    bool m_damaged = true;
    bool m_monitorsChanged = false;
    // Damage missed a change once: take the image every time.
    bool m_pollEveryGrab = false;
    int m_grabsSinceCheck = 0;
    int m_grabsSinceMonitorCheck = 0;
    std::int16_t m_pointerX = 0;
    std::int16_t m_pointerY = 0;
    std::uint32_t m_cursorSerial = 0;
    // The cursor image the overlay holds.
    std::optional<std::uint32_t> m_cursorImageSerial;
    CursorOverlay m_cursor;
    bool m_ended = false;
};

} // namespace tessil
