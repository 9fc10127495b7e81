// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"
#include "input/DesktopActions.h"
#include "input/EventService.h"
#include "server/KeyMap.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tessil {

// Turns the phone's input into desktop events: relative pointer motion kept on the displays, clicks counted
// here, held buttons and drags, pixel scrolling turned into wheel notches that carries what is short of one over,
// typing, shortcuts through the key map with the phone's modifiers resolved to this keyboard's, media keys and
// desktop actions. It keeps its state without locks: every call is made on the one
// input thread, from the stream and the datagram paths alike.
class InputInjector {
public:
    // Seconds of monotonic time; only differences between readings are used.
    using Clock = std::function<double()>;

    // The largest number of characters a text message types.
    static constexpr std::size_t maxTextCharacters = 1000;
    // The most scalars (key presses) one text is typed with.
    static constexpr std::size_t maxTextScalars = 4000;

    InputInjector(EventService& events, DesktopActions& actions, Clock clock);

    // Carries out the input cases (isInputCase), each as its own operation below; every other
    // case is ignored.
    void handle(const Message& message);

    void move(double dx, double dy);
    // Counted by this computer's timing and distance, whatever count the phone sent.
    void click(MouseButton button);
    void buttonDown(MouseButton button);
    void buttonUp(MouseButton button);
    // In pixels; whole notches are posted, what is short of one waits for the next call.
    void scroll(double dx, double dy);
    // The count of the last press, by this computer's timing and distance (0 before any): what the desktop's
    // toolkit makes of the presses, which count clicks themselves.
    std::int64_t clickCount() const { return m_lastClick.count; }

    void typeText(std::string_view text);
    void pressSpecial(SpecialKey key);
    // A character stroke is looked up lower-cased in the key map; a character no key produces is typed as it is
    // with the modifiers held.
    void pressShortcut(const KeyStroke& stroke, const std::vector<Modifier>& mods);
    void postMediaKey(MediaKey key);
    void perform(SystemAction action);
    void installKeyMap(KeyMap map);

    // Releases every held button, so that no drag outlives the phones that could end it.
    void releaseAll();

    // The user's settings: pixels of scrolling per wheel notch (at least 1; 15 until set) and the key Command
    // stands for (Control until set).
    void setPreferences(int scrollPixelsPerNotch, CommandKey command);

    static std::uint32_t keysym(SpecialKey key);
    static std::uint32_t keysym(MediaKey key);

private:
    struct LastClick {
        std::optional<double> time; // absent before the first counted press
        std::int64_t count = 0;
        Point at;
    };
    struct Displays {
        std::vector<Rect> rects;
        std::optional<double> at; // absent before the first reading
    };

    Point clampToDisplays(Point point);
    const std::vector<Rect>& currentDisplays();
    void countClick();
    void postButton(MouseButton button, bool down);
    ModifierSet modifierKeys(const std::vector<Modifier>& mods) const;
    Point pointer();
    Point startingPoint();

    EventService& m_events;
    DesktopActions& m_actions;
    Clock m_clock;

    std::set<MouseButton> m_pressed;
    LastClick m_lastClick;
    std::optional<Point> m_pos;
    std::optional<double> m_pointerReadAt; // when the desktop was last asked where the pointer is
    Point m_scrollRemainder; // fractions of a pixel
    std::array<std::int64_t, 2> m_notchRemainder {}; // whole pixels short of a notch, vertical and horizontal
    int m_pixelsPerNotch = 15;
    CommandKey m_command = CommandKey::control;
    Displays m_displays;
    KeyMap m_keyMap;
};

} // namespace tessil
