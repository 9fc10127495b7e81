// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keyboard.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessil {

struct ReceivedKey {
    xcb_keycode_t code = 0;
    xkb_keysym_t keysym = 0;
    std::uint16_t state = 0; // the core event's modifier and group bits
};

struct ReceivedButton {
    std::uint8_t button = 0;
    bool press = false;
    std::int16_t x = 0;
    std::int16_t y = 0;

    bool operator==(const ReceivedButton&) const = default;
};

// An X client of the test's own, as an application sees posted input: a window over the whole screen with
// the keyboard focus that records the key presses and button events it receives. Keycodes are read through
// its own xkbcommon copy of the core keyboard's keymap, fetched again whenever the server reports a change,
// in the group and with the modifiers each event carries.
class RecordingWindow {
public:
    RecordingWindow();
    ~RecordingWindow();

    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    // Handles events until the condition holds or the time is up; whether it holds.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The text the key presses typed, modifier keys and keys without a character left out.
    const std::u32string& text() const { return m_text; }
    const std::vector<ReceivedKey>& keys() const { return m_keys; }
    const std::vector<ReceivedButton>& buttons() const { return m_buttons; }
    void clear();

    xcb_connection_t* connection() const { return m_display.get(); }
    xcb_window_t root() const { return m_display.root(); }
    int screenNumber() const { return m_display.screenNumber; }
    // The keymap as last read; read again first when the server has reported a change since.
    xkb_keymap* keymap()
    {
        if (m_keymapStale)
            readKeymap();
        return m_keymap.get();
    }

private:
    void handle(xcb_generic_event_t* event);
    void readKeymap();

    X11Display m_display;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    std::uint8_t m_xkbEventBase = 0;
    std::int32_t m_coreKeyboard = -1;
    XkbContextHandle m_context;
    XkbKeymapHandle m_keymap;
    XkbStateHandle m_state;
    bool m_mapped = false;
    bool m_keymapStale = false;

    std::u32string m_text;
    std::vector<ReceivedKey> m_keys;
    std::vector<ReceivedButton> m_buttons;
};

// The display's pointer position, asked of the server.
std::pair<int, int> pointerPosition(xcb_connection_t* connection, xcb_window_t root);

// Runs a program with arguments, without a shell; its exit status, or -1 when it cannot start.
int runProgram(const std::vector<std::string>& arguments);

std::string toUtf8(const std::u32string& text);

} // namespace tessil
