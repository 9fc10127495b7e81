// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/xkb/XkbLevels.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The keyboard of this program's virtual keyboard on Wayland: the user's layout, and keys of it that carry
// nothing bound to the keysyms a text needs. A virtual keyboard brings its own keymap, uploaded whole: each
// binding changes the text of the keymap, and the compositor hands the new keymap to the focused application
// before the keys that follow it, so a key can be rebound as soon as it has been released.

namespace tessil {

class WaylandConnection;

// The user's layout: the keymap of the seat's keyboard when the seat has one, else the one xkbcommon compiles
// from the XKB_DEFAULT_* variables (the layout the compositor gives a keyboard it has no settings for).
// Null when neither compiles.
XkbKeymapHandle readUserKeymap(WaylandConnection& connection, xkb_context* context);

// The keys of the user's layout by the character each types, for a desktop that takes keys only as that layout has
// them: the seat's keymap when the compositor can be reached, else xkbcommon's default; the plain level wins where
// both levels give a character. Empty when no keymap compiles.
std::unordered_map<char32_t, LevelKey> userLayoutKeys();

// The text of the layout a virtual keyboard of this program started from, for the key map read on another
// thread (the seat's keymap is that virtual keyboard's own once it has typed); empty before one was made.
void publishUserLayout(const std::string& text);
std::string publishedUserLayout();

class SpareKeymap {
public:
    // From the user's layout; nothing when it has no Shift modifier or no key can be spared.
    static std::optional<SpareKeymap> make(xkb_context* context, xkb_keymap* layout);

    // The key of the layout's first group that gives the keysym or character at its plain or Shift level, the
    // plain one preferred; spare keys are never among them.
    std::optional<LevelKey> layoutKeyForKeysym(xkb_keysym_t keysym) const;
    std::optional<LevelKey> layoutKeyForScalar(char32_t scalar) const;

    // A spare key bound to the keysym: one already bound to it, else the least recently used one, rebound.
    // changed tells whether the keymap text changed and must be uploaded again.
    xkb_keycode_t spareKeyFor(xkb_keysym_t keysym, bool& changed);

    // The keymap with the current bindings, in xkbcommon's text format.
    const std::string& text() const { return m_text; }
    // The layout it started from, compiled and as text.
    xkb_keymap* layout() const { return m_layout.get(); }
    const std::string& layoutText() const { return m_layoutText; }
    std::vector<xkb_keycode_t> spareCodes() const;

private:
    struct Spare {
        xkb_keycode_t code = 0;
        std::string name;
        bool named = false; // whether the layout names the key already
        xkb_keysym_t keysym = 0;
        std::uint64_t lastUse = 0;
    };

    void rebuildText();

    XkbKeymapHandle m_layout;
    std::string m_layoutText;
    std::unordered_map<xkb_keysym_t, LevelKey> m_keyBySym;
    std::unordered_map<char32_t, LevelKey> m_keyByScalar;
    std::vector<Spare> m_spares;
    std::uint64_t m_useCount = 0;
    std::string m_text;
};

} // namespace tessil
