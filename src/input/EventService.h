// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// Positions are in the desktop's global space: origin at the top-left of the screen space, x to the right,
// y downwards, one unit per pixel.
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // Half-open, as the far edges belong to the next display.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    bool operator==(const Rect&) const = default;
};

// Which key stands for the phone's command modifier: Control, so that Command-C copies as Linux users expect, or
// Super where the user chose it.
enum class CommandKey {
    control,
    super,
};

// A modifier key of the keyboard, as a key is pressed with it: the phone's Command and Option are resolved to these
// before any event service sees them.
enum class ModifierKey {
    control,
    alt,
    shift,
    super,
};

// The modifier keys held around a key press.
class ModifierSet {
public:
    ModifierSet() = default;
    ModifierSet(std::initializer_list<ModifierKey> modifiers)
    {
        for (auto modifier : modifiers)
            insert(modifier);
    }

    void insert(ModifierKey modifier) { m_bits |= bit(modifier); }
    bool contains(ModifierKey modifier) const { return (m_bits & bit(modifier)) != 0; }
    bool empty() const { return m_bits == 0; }

    bool operator==(const ModifierSet&) const = default;

private:
    static unsigned bit(ModifierKey modifier) { return 1u << static_cast<unsigned>(modifier); }

    unsigned m_bits = 0;
};

// Posts synthetic input to the desktop as a Linux input device makes it (the pointer put at a point, buttons
// pressed and released, a wheel turned by notches, keys pressed by code, keysym or character) and reads the
// little of its state the injector needs. Called only on the input thread. Events posted one after another
// arrive in that order; an event that cannot be made is skipped without a report (the injector goes on with the
// next).
class EventService {
public:
    virtual ~EventService() = default;

    // Where the pointer is; nothing when this desktop does not tell (a Wayland portal never does) or it cannot be
    // read.
    virtual std::optional<Point> cursorLocation() = 0;
    // The active displays' bounds, the primary first; empty when none can be read.
    virtual std::vector<Rect> activeDisplays() = 0;
    // The user's double-click interval, in seconds.
    virtual double doubleClickInterval() = 0;

    // Puts the pointer at `at`, rounded to the nearest pixel; a button held meanwhile drags.
    virtual void moveTo(Point at) = 0;
    // Presses (down) or releases a button where the pointer is.
    virtual void pressButton(MouseButton button, bool down) = 0;
    // Turns the wheel by whole notches: positive vertical scrolls up, positive horizontal scrolls left.
    virtual void turnWheel(std::int32_t vertical, std::int32_t horizontal) = 0;

    // Presses and releases the key with this code on the current keyboard (a key map's code) with the
    // modifiers held.
    virtual void pressKey(std::uint32_t code, ModifierSet modifiers) = 0;
    // Presses and releases the key that carries this keysym, with the modifiers held; a keysym no key carries is
    // given a key of its own first. Keysyms are X keysym numbers (Return, arrows, media keys) on every Linux
    // backend, X11 or not: xkbcommon, which every desktop's keymaps go through, numbers them the same.
    virtual void pressKeysym(std::uint32_t keysym, ModifierSet modifiers) = 0;
    // Types one Unicode scalar exactly, whatever the layout: with the key and level that produce it, or with
    // a key bound to it for the purpose; the modifiers are held around it.
    virtual void typeScalar(char32_t scalar, ModifierSet modifiers) = 0;

    // Why events do not reach the desktop in this session (no display, no XTEST); empty when they do.
    virtual std::string whyUnavailable() = 0;
};

} // namespace tessil
