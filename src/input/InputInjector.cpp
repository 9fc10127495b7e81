// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/InputInjector.h"

#include "core/wire/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include <utf8proc.h>

namespace tessil {
namespace {

    // A pointer that strays further than this from where it was put was moved by someone else.
    constexpr double foreignMotion = 3.0;
    // Presses further apart than this never make a double click.
    constexpr double clickSlop = 6.0;
    constexpr std::int64_t maxClickCount = 3;
    constexpr double displayCacheSeconds = 1.0;
    // Asking where the pointer is waits for the desktop's answer (a round trip to the X server), which in a burst
    // of motion already queued would set the pace: it is asked at most this often. Phones send motion at most 120
    // times a second, so motion as it comes is checked every time; within a burst, the burst's next motion puts
    // the pointer back on its own track before the next reading could see it moved by someone else.
    constexpr double pointerReadingSeconds = 0.004;

    constexpr std::uint32_t returnKeysym = 0xff0d; // XK_Return
    constexpr char32_t lineFeed = U'\n';
    constexpr char32_t replacementCharacter = 0xFFFD;

    double distance(Point a, Point b)
    {
        return std::hypot(a.x - b.x, a.y - b.y);
    }

    bool fitsInt32(double whole)
    {
        // False for NaN as well.
        return whole >= double(std::numeric_limits<std::int32_t>::min())
            && whole <= double(std::numeric_limits<std::int32_t>::max());
    }

    // Calls visit with every Unicode scalar of the text in order; a byte that begins no well-formed sequence
    // stands for U+FFFD, as the phone would have shown it.
    // Visits the scalars of the text in order until visit returns false.
    template <class Visit> void forEachScalar(std::string_view text, Visit&& visit)
    {
        for (std::size_t at = 0; at < text.size();) {
            utf8proc_int32_t scalar = -1;
            auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                static_cast<utf8proc_ssize_t>(text.size() - at), &scalar);
            if (length <= 0) {
                if (!visit(replacementCharacter))
                    return;
                at += 1;
                continue;
            }
            if (!visit(static_cast<char32_t>(scalar)))
                return;
            at += static_cast<std::size_t>(length);
        }
    }

    // Every scalar by its own lower-case mapping; bytes that are not UTF-8 stay as they are.
    std::string lowercased(std::string_view text)
    {
        std::string lowered;
        lowered.reserve(text.size());
        for (std::size_t at = 0; at < text.size();) {
            utf8proc_int32_t scalar = -1;
            auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                static_cast<utf8proc_ssize_t>(text.size() - at), &scalar);
            if (length <= 0) {
                lowered.push_back(text[at]);
                at += 1;
                continue;
            }
            utf8proc_uint8_t encoded[4];
            auto encodedLength = utf8proc_encode_char(utf8proc_tolower(scalar), encoded);
            lowered.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encodedLength));
            at += static_cast<std::size_t>(length);
        }
        return lowered;
    }

    // The key map's keys are in NFC, so that a character spelt with a combining mark finds its key.
    std::string composed(const std::string& text)
    {
        utf8proc_uint8_t* mapped = nullptr;
        auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
            static_cast<utf8proc_ssize_t>(text.size()), &mapped, utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
        if (length < 0)
            return text;
        std::string result(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
        std::free(mapped);
        return result;
    }

    // Whole pixels taken into notches: whole notches go, the pixels short of one stay for the next scroll.
    std::int32_t notchesOf(std::int64_t& remainder, std::int32_t pixels, int pixelsPerNotch)
    {
        const auto total = remainder + pixels;
        remainder = total % pixelsPerNotch;
        // Fits: a notch of one pixel leaves no remainder, and one of more divides.
        return static_cast<std::int32_t>(total / pixelsPerNotch);
    }

} // namespace

InputInjector::InputInjector(EventService& events, DesktopActions& actions, Clock clock)
    : m_events(events)
    , m_actions(actions)
    , m_clock(std::move(clock))
{ }

void InputInjector::handle(const Message& message)
{
    std::visit(
        [this](const auto& record) {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, msg::Move>)
                move(record.dx, record.dy);
            else if constexpr (std::is_same_v<T, msg::Click>)
                click(record.button);
            else if constexpr (std::is_same_v<T, msg::ButtonDown>)
                buttonDown(record.value);
            else if constexpr (std::is_same_v<T, msg::ButtonUp>)
                buttonUp(record.value);
            else if constexpr (std::is_same_v<T, msg::Scroll>)
                scroll(record.dx, record.dy);
            else if constexpr (std::is_same_v<T, msg::Text>)
                typeText(firstCharacters(record.value, maxTextCharacters));
            else if constexpr (std::is_same_v<T, msg::Key>)
                pressSpecial(record.value);
            else if constexpr (std::is_same_v<T, msg::Media>)
                postMediaKey(record.value);
            else if constexpr (std::is_same_v<T, msg::Shortcut>)
                pressShortcut(record.key, record.mods);
            else if constexpr (std::is_same_v<T, msg::Action>)
                perform(record.value);
        },
        message);
}

Point InputInjector::pointer()
{
    if (m_pos)
        return *m_pos;
    return m_events.cursorLocation().value_or(startingPoint());
}

Point InputInjector::startingPoint()
{
    // Where the pointer is taken to be before any motion on a desktop that does not say where it is.
    const auto& rects = currentDisplays();
    if (rects.empty())
        return {};
    return { std::floor(rects.front().x + rects.front().width / 2),
        std::floor(rects.front().y + rects.front().height / 2) };
}

void InputInjector::move(double dx, double dy)
{
    // A position that is not a number would never compare as strayed, and would stick.
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    // Where the desktop does not tell where the pointer is, the injector's own position is all there is.
    std::optional<Point> cursor;
    const double now = m_clock();
    if (!m_pos || !m_pointerReadAt || now - *m_pointerReadAt >= pointerReadingSeconds) {
        cursor = m_events.cursorLocation();
        m_pointerReadAt = now;
    }
    const Point placed = m_pos ? *m_pos : cursor.value_or(startingPoint());
    const Point base = cursor && distance(*cursor, placed) > foreignMotion ? *cursor : placed;
    const Point target = clampToDisplays({ base.x + dx, base.y + dy });
    m_pos = target;
    m_events.moveTo(target);
}

Point InputInjector::clampToDisplays(Point point)
{
    const auto& rects = currentDisplays();
    if (rects.empty())
        return point;
    for (const auto& rect : rects) {
        if (rect.contains(point))
            return point;
    }
    std::optional<Point> best;
    double bestDistance = 0;
    for (const auto& rect : rects) {
        // One unit inside the far edges, which belong to whatever lies beyond.
        const Point candidate { std::min(std::max(point.x, rect.minX()), rect.maxX() - 1),
            std::min(std::max(point.y, rect.minY()), rect.maxY() - 1) };
        const double candidateDistance = distance(candidate, point);
        if (!best || candidateDistance < bestDistance) {
            best = candidate;
            bestDistance = candidateDistance;
        }
    }
    return *best;
}

const std::vector<Rect>& InputInjector::currentDisplays()
{
    const double now = m_clock();
    if (m_displays.at && now - *m_displays.at <= displayCacheSeconds)
        return m_displays.rects;
    // An empty list turns clamping off until the next reading.
    m_displays.rects = m_events.activeDisplays();
    m_displays.at = now;
    return m_displays.rects;
}

void InputInjector::countClick()
{
    const double now = m_clock();
    const Point at = pointer();
    std::int64_t count = 1;
    if (m_lastClick.time && now - *m_lastClick.time < m_events.doubleClickInterval()
        && distance(at, m_lastClick.at) < clickSlop)
        count = m_lastClick.count < maxClickCount ? m_lastClick.count + 1 : 1;
    m_lastClick = { now, count, at };
}

void InputInjector::postButton(MouseButton button, bool down)
{
    // Where the injector last put the pointer, even if it has strayed since; the next move notices that.
    m_events.moveTo(pointer());
    m_events.pressButton(button, down);
}

void InputInjector::click(MouseButton button)
{
    countClick();
    postButton(button, true);
    postButton(button, false);
}

void InputInjector::buttonDown(MouseButton button)
{
    m_pressed.insert(button);
    countClick();
    postButton(button, true);
}

void InputInjector::buttonUp(MouseButton button)
{
    // A release counts no click.
    m_pressed.erase(button);
    postButton(button, false);
}

void InputInjector::releaseAll()
{
    for (auto button : std::exchange(m_pressed, {}))
        postButton(button, false);
}

void InputInjector::setPreferences(int scrollPixelsPerNotch, CommandKey command)
{
    m_pixelsPerNotch = std::max(1, scrollPixelsPerNotch);
    m_command = command;
}

void InputInjector::scroll(double dx, double dy)
{
    const Point sum { m_scrollRemainder.x + dx, m_scrollRemainder.y + dy };
    const double wholeX = std::trunc(sum.x);
    const double wholeY = std::trunc(sum.y);
    if (!fitsInt32(wholeX) || !fitsInt32(wholeY)) {
        // Not a distance any wheel event can carry; nothing of it is kept either.
        m_scrollRemainder = {};
        return;
    }
    if (wholeX == 0 && wholeY == 0) {
        m_scrollRemainder = sum;
        return;
    }
    m_scrollRemainder = { sum.x - wholeX, sum.y - wholeY };
    const auto vertical = notchesOf(m_notchRemainder[0], static_cast<std::int32_t>(wholeY), m_pixelsPerNotch);
    const auto horizontal = notchesOf(m_notchRemainder[1], static_cast<std::int32_t>(wholeX), m_pixelsPerNotch);
    if (vertical != 0 || horizontal != 0)
        m_events.turnWheel(vertical, horizontal);
}

void InputInjector::typeText(std::string_view text)
{
    // The cut to a thousand characters counts grapheme clusters, and one cluster may hold any number of combining
    // marks: the key presses of one text are bounded on their own.
    std::size_t typed = 0;
    forEachScalar(text, [this, &typed](char32_t scalar) {
        if (scalar == lineFeed)
            m_events.pressKeysym(returnKeysym, {});
        else
            m_events.typeScalar(scalar, {});
        return ++typed < maxTextScalars;
    });
}

void InputInjector::pressSpecial(SpecialKey key)
{
    m_events.pressKeysym(keysym(key), {});
}

void InputInjector::pressShortcut(const KeyStroke& stroke, const std::vector<Modifier>& mods)
{
    ModifierSet modifiers = modifierKeys(mods);
    if (const auto* key = stroke.asSpecial()) {
        m_events.pressKeysym(keysym(*key), modifiers);
        return;
    }
    // A capital letter is looked up as its small letter: Shift comes from the modifiers or the key map only.
    const std::string character = firstCharacters(lowercased(*stroke.asCharacter()), 1);
    if (character.empty())
        return;
    if (auto entry = m_keyMap.find(composed(character)); entry != m_keyMap.end()) {
        if (entry->second.shift)
            modifiers.insert(ModifierKey::shift);
        m_events.pressKey(entry->second.code, modifiers);
        return;
    }
    forEachScalar(character, [&](char32_t scalar) {
        m_events.typeScalar(scalar, modifiers);
        return true;
    });
}

ModifierSet InputInjector::modifierKeys(const std::vector<Modifier>& mods) const
{
    ModifierSet keys;
    for (auto modifier : mods) {
        switch (modifier) {
        case Modifier::command:
            keys.insert(m_command == CommandKey::super ? ModifierKey::super : ModifierKey::control);
            break;
        case Modifier::control:
            keys.insert(ModifierKey::control);
            break;
        case Modifier::option:
            keys.insert(ModifierKey::alt);
            break;
        case Modifier::shift:
            keys.insert(ModifierKey::shift);
            break;
        }
    }
    return keys;
}

void InputInjector::postMediaKey(MediaKey key)
{
    m_events.pressKeysym(keysym(key), {});
}

void InputInjector::perform(SystemAction action)
{
    m_actions.perform(action);
}

void InputInjector::installKeyMap(KeyMap map)
{
    m_keyMap = std::move(map);
}

std::uint32_t InputInjector::keysym(SpecialKey key)
{
    switch (key) {
    case SpecialKey::returnKey:
        return returnKeysym;
    case SpecialKey::deleteKey:
        return 0xff08; // XK_BackSpace: the key the phone calls delete erases backwards
    case SpecialKey::forwardDelete:
        return 0xffff; // XK_Delete
    case SpecialKey::tab:
        return 0xff09;
    case SpecialKey::escape:
        return 0xff1b;
    case SpecialKey::space:
        return 0x20;
    case SpecialKey::left:
        return 0xff51;
    case SpecialKey::right:
        return 0xff53;
    case SpecialKey::up:
        return 0xff52;
    case SpecialKey::down:
        return 0xff54;
    }
    return 0;
}

std::uint32_t InputInjector::keysym(MediaKey key)
{
    switch (key) {
    case MediaKey::playPause:
        return 0x1008ff14; // XF86AudioPlay
    case MediaKey::next:
        return 0x1008ff17; // XF86AudioNext
    case MediaKey::previous:
        return 0x1008ff16; // XF86AudioPrev
    case MediaKey::volumeUp:
        return 0x1008ff13; // XF86AudioRaiseVolume
    case MediaKey::volumeDown:
        return 0x1008ff11; // XF86AudioLowerVolume
    case MediaKey::mute:
        return 0x1008ff12; // XF86AudioMute
    }
    return 0;
}

} // namespace tessil
