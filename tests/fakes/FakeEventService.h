// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessil {

// Records the events posted instead of posting them, and reports the cursor, displays and double-click interval
// it is given. The cursor follows the pointer motion posted, as a real one would, and a motion to where the pointer
// already is makes no event. Safe to read from another thread than the one posting.
class FakeEventService final : public EventService {
public:
    // A position, not a distance. moveTo() records one only when the position differs from the
    // last.
    struct Move {
        Point at;

        bool operator==(const Move&) const = default;
    };
    struct Button {
        MouseButton button = MouseButton::left;
        bool down = false;
        Point at; // where the pointer was

        bool operator==(const Button&) const = default;
    };
    struct Wheel {
        std::int32_t vertical = 0;
        std::int32_t horizontal = 0;

        bool operator==(const Wheel&) const = default;
    };
    struct Key {
        std::uint32_t code = 0;
        ModifierSet modifiers;

        bool operator==(const Key&) const = default;
    };
    struct Keysym {
        std::uint32_t keysym = 0;
        ModifierSet modifiers;

        bool operator==(const Keysym&) const = default;
    };
    struct Scalar {
        char32_t scalar = 0;
        ModifierSet modifiers;

        bool operator==(const Scalar&) const = default;
    };
    using Event = std::variant<Move, Button, Wheel, Key, Keysym, Scalar>;

    // Places the pointer without recording an event. Nothing makes cursorLocation() give nothing,
    // while pointer() keeps the last position. After setCursor(std::nullopt), a moveTo() to a new
    // point changes m_pointer and records a Move, but m_cursor stays empty.
    void setCursor(std::optional<Point> at)
    {
        std::lock_guard lock(m_mutex);
        m_cursor = at;
        if (at)
            m_pointer = at;
    }
    void setDisplays(std::vector<Rect> displays)
    {
        std::lock_guard lock(m_mutex);
        m_displays = std::move(displays);
    }
    void setDoubleClickInterval(double seconds)
    {
        std::lock_guard lock(m_mutex);
        m_doubleClickInterval = seconds;
    }
    void setWhyUnavailable(std::string why)
    {
        std::lock_guard lock(m_mutex);
        m_why = std::move(why);
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The events recorded so far, forgotten here.
    std::vector<Event> take()
    {
        // Copying and clearing happen under one lock, so an event posted meanwhile lands either in
        // this result or in the next one.
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }
    // Where the pointer is, whether the desktop tells or not.
    std::optional<Point> pointer() const
    {
        std::lock_guard lock(m_mutex);
        return m_pointer;
    }
    // Counts the calls of activeDisplays(), so a test can tell a fresh reading from a remembered
    // one.
    int displayReadings() const
    {
        std::lock_guard lock(m_mutex);
        return m_displayReadings;
    }

    std::optional<Point> cursorLocation() override
    {
        std::lock_guard lock(m_mutex);
        return m_cursor;
    }
    std::vector<Rect> activeDisplays() override
    {
        std::lock_guard lock(m_mutex);
        ++m_displayReadings;
        return m_displays;
    }
    double doubleClickInterval() override
    {
        std::lock_guard lock(m_mutex);
        return m_doubleClickInterval;
    }
    void moveTo(Point at) override
    {
        std::lock_guard lock(m_mutex);
        // An empty cursor stays empty: a motion does not make the desktop start telling.
        if (m_cursor)
            m_cursor = at;
        // Compared with m_pointer and not m_cursor, so a repeated motion is dropped even when the
        // cursor is not told.
        if (m_pointer == at)
            return;
        m_pointer = at;
        m_events.push_back(Move { at });
    }
    void pressButton(MouseButton button, bool down) override
    {
        // Does not go through record(): m_pointer has to be read under the same lock that adds the
        // event, and record() would lock the mutex a second time, which std::mutex does not allow.
        std::lock_guard lock(m_mutex);
        m_events.push_back(Button { button, down, m_pointer.value_or(Point {}) });
    }
    void turnWheel(std::int32_t vertical, std::int32_t horizontal) override { record(Wheel { vertical, horizontal }); }
    void pressKey(std::uint32_t code, ModifierSet modifiers) override { record(Key { code, modifiers }); }
    void pressKeysym(std::uint32_t keysym, ModifierSet modifiers) override { record(Keysym { keysym, modifiers }); }
    void typeScalar(char32_t scalar, ModifierSet modifiers) override { record(Scalar { scalar, modifiers }); }
    std::string whyUnavailable() override
    {
        std::lock_guard lock(m_mutex);
        return m_why;
    }

private:
    // Takes the lock itself, so it must not be called with m_mutex held.
    void record(Event event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    // Mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    std::optional<Point> m_cursor = Point {}; // nothing: a desktop that does not tell
    // Takes its first value from m_cursor, so it must stay declared after it: members are
    // initialized in the order of their declaration.
    std::optional<Point> m_pointer = m_cursor; // where the pointer is, told or not
    std::vector<Rect> m_displays;
    double m_doubleClickInterval = 0.5;
    std::string m_why;
    std::vector<Event> m_events;
    int m_displayReadings = 0;
};

// Names come in the order of the list below, whatever order the modifiers were added in: control
// with shift gives {control,shift}, an empty set gives {}.
inline void PrintTo(const ModifierSet& modifiers, std::ostream* out)
{
    *out << '{';
    // Empty before the first name and a comma from then on, so no comma leads or trails.
    const char* separator = "";
    for (auto [modifier, name] : { std::pair { ModifierKey::control, "control" }, { ModifierKey::alt, "alt" },
             { ModifierKey::shift, "shift" }, { ModifierKey::super, "super" } }) {
        if (modifiers.contains(modifier)) {
            *out << separator << name;
            separator = ",";
        }
    }
    *out << '}';
}

// GoogleTest finds the PrintTo overloads for these event types through their namespace and uses
// them in failure messages, so they belong in the namespace of the types.
inline void PrintTo(const FakeEventService::Move& event, std::ostream* out)
{
    *out << "move to (" << event.at.x << ", " << event.at.y << ')';
}

inline void PrintTo(const FakeEventService::Button& event, std::ostream* out)
{
    // The enumerator's value is the index, so a button added to MouseButton needs its name added
    // here at the matching place.
    static constexpr const char* names[] = { "left", "right", "middle" }; // by MouseButton
    *out << names[static_cast<int>(event.button)] << (event.down ? " down" : " up") << " at (" << event.at.x << ", "
         << event.at.y << ')';
}

inline void PrintTo(const FakeEventService::Wheel& event, std::ostream* out)
{
    *out << "wheel vertical " << event.vertical << " horizontal " << event.horizontal;
}

inline void PrintTo(const FakeEventService::Key& event, std::ostream* out)
{
    *out << "key " << event.code << ' ';
    PrintTo(event.modifiers, out);
}

// std::hex stays set on a stream, so std::dec puts it back for whatever is printed next. A keysym
// of 65293 comes out as 0xff0d.
inline void PrintTo(const FakeEventService::Keysym& event, std::ostream* out)
{
    *out << "keysym 0x" << std::hex << event.keysym << std::dec << ' ';
    PrintTo(event.modifiers, out);
}

// The cast makes the stream print a number, as C++20 has no output of char32_t to a char stream.
// There is no padding: the letter A comes out as U+41.
inline void PrintTo(const FakeEventService::Scalar& event, std::ostream* out)
{
    *out << "scalar U+" << std::hex << std::uint32_t(event.scalar) << std::dec << ' ';
    PrintTo(event.modifiers, out);
}

} // namespace tessil
