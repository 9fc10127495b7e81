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
// it is given. The cursor follows the pointer motion posted, as a real one would. Safe to read from another
// thread than the one posting.
class FakeEventService final : public EventService {
public:
    struct Pointer {
        PointerEvent type;
        Point at;
        int button = 0;
        std::int64_t clickCount = 0;

        bool operator==(const Pointer&) const = default;
    };
    struct Scroll {
        std::int32_t vertical = 0;
        std::int32_t horizontal = 0;

        bool operator==(const Scroll&) const = default;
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
    using Event = std::variant<Pointer, Scroll, Key, Keysym, Scalar>;

    void setCursor(std::optional<Point> at)
    {
        std::lock_guard lock(m_mutex);
        m_cursor = at;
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
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }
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
    void postPointer(PointerEvent type, Point at, int button, std::int64_t clickCount) override
    {
        std::lock_guard lock(m_mutex);
        const bool motion
            = type == PointerEvent::moved || type == PointerEvent::leftDragged || type == PointerEvent::rightDragged;
        if (motion && m_cursor)
            m_cursor = at;
        m_events.push_back(Pointer { type, at, button, clickCount });
    }
    void postScroll(std::int32_t vertical, std::int32_t horizontal) override
    {
        record(Scroll { vertical, horizontal });
    }
    void pressKey(std::uint32_t code, ModifierSet modifiers) override { record(Key { code, modifiers }); }
    void pressKeysym(std::uint32_t keysym, ModifierSet modifiers) override { record(Keysym { keysym, modifiers }); }
    void typeScalar(char32_t scalar, ModifierSet modifiers) override { record(Scalar { scalar, modifiers }); }
    std::string whyUnavailable() override
    {
        std::lock_guard lock(m_mutex);
        return m_why;
    }

private:
    void record(Event event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    mutable std::mutex m_mutex;
    std::optional<Point> m_cursor = Point {}; // nothing: a desktop that does not tell
    std::vector<Rect> m_displays;
    double m_doubleClickInterval = 0.5;
    std::string m_why;
    std::vector<Event> m_events;
    int m_displayReadings = 0;
};

inline void PrintTo(const ModifierSet& modifiers, std::ostream* out)
{
    *out << '{';
    const char* separator = "";
    for (auto [modifier, name] : { std::pair { Modifier::command, "command" }, { Modifier::option, "option" },
             { Modifier::control, "control" }, { Modifier::shift, "shift" } }) {
        if (modifiers.contains(modifier)) {
            *out << separator << name;
            separator = ",";
        }
    }
    *out << '}';
}

inline void PrintTo(const FakeEventService::Pointer& event, std::ostream* out)
{
    static constexpr const char* types[] = { "moved", "leftDragged", "rightDragged", "leftDown", "leftUp", "rightDown",
        "rightUp", "otherDown", "otherUp" };
    *out << types[static_cast<int>(event.type)] << " at (" << event.at.x << ", " << event.at.y << ") button "
         << event.button << " clicks " << event.clickCount;
}

inline void PrintTo(const FakeEventService::Scroll& event, std::ostream* out)
{
    *out << "scroll vertical " << event.vertical << " horizontal " << event.horizontal;
}

inline void PrintTo(const FakeEventService::Key& event, std::ostream* out)
{
    *out << "key " << event.code << ' ';
    PrintTo(event.modifiers, out);
}

inline void PrintTo(const FakeEventService::Keysym& event, std::ostream* out)
{
    *out << "keysym 0x" << std::hex << event.keysym << std::dec << ' ';
    PrintTo(event.modifiers, out);
}

inline void PrintTo(const FakeEventService::Scalar& event, std::ostream* out)
{
    *out << "scalar U+" << std::hex << std::uint32_t(event.scalar) << std::dec << ' ';
    PrintTo(event.modifiers, out);
}

} // namespace tessil
