// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "platform/x11/X11Connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tessil {

// A client of the test's own that covers the screen with a window and paints RGB pictures into it.
class PaintedScreen {
public:
    // Throws when the display cannot be opened; otherwise it returns once the server has handled
    // the request to map the window.
    PaintedScreen()
    {
        auto display = openX11Display();
        if (!display)
            throw std::runtime_error(display.error());
        m_display = std::move(*display);
        xcb_connection_t* c = m_display.get();
        width = m_display.screen->width_in_pixels;
        height = m_display.screen->height_in_pixels;
        m_window = xcb_generate_id(c);
        // Override-redirect: a window manager neither frames nor moves the window, so it stays at
        // 0, 0 over the whole screen.
        const std::uint32_t values[] = { 1 };
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_display.root(), 0, 0, std::uint16_t(width),
            std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_display.screen->root_visual,
            XCB_CW_OVERRIDE_REDIRECT, values);
        m_gc = xcb_generate_id(c);
        xcb_create_gc(c, m_gc, m_window, 0, nullptr);
        xcb_map_window(c, m_window);
        sync();
    }

    // Red rises to the right, green downwards, blue along the diagonal; `phase` moves them and a block.
    Bytes pattern(int phase) const
    {
        Bytes rgb(std::size_t(width) * std::size_t(height) * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
                // At phase 0 the block covers x 200 to 399 and y 300 to 419; each phase moves it 8
                // pixels to the right.
                const bool block = x >= 200 + phase * 8 && x < 400 + phase * 8 && y >= 300 && y < 420;
                p[0] = block ? 240 : std::uint8_t(x * 255 / width);
                p[1] = block ? 240 : std::uint8_t(y * 255 / height);
                // The extra 256 in the divisor makes room for the shift: phases 0 to 16 add at
                // most 256, so the value stays below 255.
                p[2] = block ? 30 : std::uint8_t((x + y + phase * 16) * 255 / (width + height + 256));
            }
        return rgb;
    }

    // Takes three bytes a pixel for the whole screen, row by row without padding, as pattern()
    // makes them.
    void paint(const Bytes& rgb)
    {
        xcb_connection_t* c = m_display.get();
        // Strips keep each request small, as the server limits its length: 1280 pixels by 32 rows
        // by 4 bytes are 163840 bytes.
        constexpr int rows = 32;
        std::vector<std::uint8_t> strip(std::size_t(width) * rows * 4);
        for (int top = 0; top < height; top += rows) {
            // The last strip may be shorter: a height of 720 leaves 16 rows after 22 full ones.
            const int count = std::min(rows, height - top);
            for (int y = 0; y < count; ++y)
                for (int x = 0; x < width; ++x) {
                    const auto* p = &rgb[(std::size_t(top + y) * std::size_t(width) + std::size_t(x)) * 3];
                    auto* q = &strip[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
                    // Blue first, the order of a 0xRRGGBB pixel stored low byte first, with an
                    // unused fourth byte.
                    q[0] = p[2];
                    q[1] = p[1];
                    q[2] = p[0];
                    q[3] = 0;
                }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, std::uint16_t(width), std::uint16_t(count), 0,
                std::int16_t(top), 0, 24, std::uint32_t(width) * std::uint32_t(count) * 4, strip.data());
        }
        sync();
    }

    void movePointer(int x, int y)
    {
        // With the root as destination and no source window, x and y are screen coordinates
        // wherever the pointer was.
        xcb_warp_pointer(m_display.get(), XCB_NONE, m_display.root(), 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
        sync();
    }

    // Returns once the server has carried out every request sent before.
    void sync()
    {
        // The server handles a client's requests in order, so the answer to this one shows that
        // the earlier ones are done. The focus itself is of no interest.
        std::free(xcb_get_input_focus_reply(m_display.get(), xcb_get_input_focus(m_display.get()), nullptr));
    }

    // Read from the screen once, in the constructor; pattern() and paint() size and index their
    // buffers by it.
    int width = 0;
    int height = 0;

private:
    X11Display m_display;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
};

} // namespace tessil
