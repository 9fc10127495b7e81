// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"
#include "input/DesktopActions.h"
#include "input/EventService.h"
#include "server/KeyMap.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tessil {

// Turns the phone's input into desktop events: relative pointer motion kept on the displays, clicks counted
// here, held buttons and drags, pixel scrolling that carries its fractions over, typing, shortcuts through the
// key map, media keys and desktop actions. It keeps its state without locks: every call is made on the one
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

    EventService& events() { return m_events; }

    // Carries out the input cases (isInputCase), each as its own operation below; every other
    // case is ignored.
    void handle(const Message& message);

    void move(double dx, double dy);
    // Counted by this computer's timing and distance, whatever count the phone sent.
    void click(MouseButton button);
    void buttonDown(MouseButton button);
    void buttonUp(MouseButton button);
    // In pixels; whole pixels are posted, the fractions wait for the next call.
    void scroll(double dx, double dy);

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
    std::int64_t nextClickCount();
    void postButton(MouseButton button, bool down, std::int64_t clickCount);
    Point pointer();
    Point startingPoint();

    EventService& m_events;
    DesktopActions& m_actions;
    Clock m_clock;

    std::set<MouseButton> m_pressed;
    LastClick m_lastClick;
    std::optional<Point> m_pos;
    Point m_scrollRemainder;
    Displays m_displays;
    KeyMap m_keyMap;
};

} // namespace tessil
