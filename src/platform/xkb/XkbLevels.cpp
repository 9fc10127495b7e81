// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/xkb/XkbLevels.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <utf8proc.h>

#include <array>
#include <cstdlib>

namespace tessil {

namespace {

    // Works out which character each key types, plain or with Shift, and turns that round into a
    // map from character to key. plainAndShiftLevels goes through the keycodes for one layout
    // group and asks keysymAt, which finds the level the modifiers select through levelReachedBy.
    // keyMapOf then drops the keysyms typedScalar refuses and stores the rest under their
    // normalized UTF-8 text. A later entry replaces an earlier one there, so the order of the list
    // decides which key a character gets.
    struct FreeWithFree {
        void operator()(void* memory) const { std::free(memory); }
    };

    std::optional<xkb_level_index_t> levelReachedBy(
        xkb_keymap* keymap, xkb_keycode_t code, xkb_layout_index_t group, xkb_mod_mask_t wanted)
    {
        const auto levels = xkb_keymap_num_levels_for_key(keymap, code, group);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            std::array<xkb_mod_mask_t, 16> masks {};
            const auto count
                = xkb_keymap_key_get_mods_for_level(keymap, code, group, level, masks.data(), masks.size());
            for (std::size_t i = 0; i < count; ++i) {
                // Only an exact match counts: a level reached by Shift together with another
                // modifier is not the Shift level. A wanted mask of 0 finds the plain level.
                if (masks[i] == wanted)
                    return level;
            }
        }
        return std::nullopt;
    }

    std::optional<xkb_keysym_t> keysymAt(
        xkb_keymap* keymap, xkb_keycode_t code, xkb_layout_index_t group, xkb_mod_mask_t wanted)
    {
        const auto level = levelReachedBy(keymap, code, group, wanted);
        if (!level)
            return std::nullopt;
        const xkb_keysym_t* syms = nullptr;
        // A key with several keysyms on one level types all of them, which no single character stands for.
        if (xkb_keymap_key_get_syms_by_level(keymap, code, group, *level, &syms) != 1 || syms[0] == XKB_KEY_NoSymbol)
            return std::nullopt;
        return syms[0];
    }

} // namespace

std::vector<LevelKey> plainAndShiftLevels(xkb_keymap* keymap, xkb_layout_index_t group)
{
    std::vector<LevelKey> levels;
    const auto shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    if (shiftIndex == XKB_MOD_INVALID)
        return levels;
    const xkb_mod_mask_t shiftMask = 1u << shiftIndex;
    // Core X11 keycodes lie between 8 and 255, so keys outside that range are left out even where
    // the keymap has them.
    const auto first = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap));
    const auto last = std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(keymap));
    // Shift goes first so that the plain entries come later and win in keyMapOf: a character typed
    // both ways is then pressed without Shift.
    for (const bool shift : { true, false }) {
        for (auto code = first; code <= last; ++code) {
            const auto groups = xkb_keymap_num_layouts_for_key(keymap, code);
            // Also keeps the remainder below from dividing by zero.
            if (groups == 0)
                continue;
            // A key with fewer groups than the keymap wraps the group round, as the server does.
            if (auto keysym = keysymAt(keymap, code, group % groups, shift ? shiftMask : 0))
                levels.push_back({ code, shift, *keysym });
        }
    }
    return levels;
}

std::optional<char32_t> typedScalar(xkb_keysym_t keysym)
{
    // Keypad keysyms convert to ordinary digits and signs too, and could otherwise take the place
    // of the main keys in the map.
    if (keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal)
        return std::nullopt;
    const auto scalar = xkb_keysym_to_utf32(keysym);
    if (scalar == 0)
        return std::nullopt;
    // Keys such as Return, Tab and Escape convert to control characters, which are not text to
    // look up.
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF)
        return std::nullopt;
    return scalar;
}

KeyMap keyMapOf(const std::vector<LevelKey>& levels)
{
    KeyMap map;
    for (const auto& level : levels) {
        const auto scalar = typedScalar(level.keysym);
        if (!scalar)
            continue;
        // Room for the four bytes UTF-8 needs at most and the closing zero by which utf8proc_NFC
        // finds the end.
        std::array<utf8proc_uint8_t, 5> encoded {};
        const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(*scalar), encoded.data());
        // One scalar is one character, but not always in NFC (U+212B ANGSTROM SIGN composes to U+00C5).
        encoded[static_cast<std::size_t>(length)] = 0;
        // utf8proc allocates the result with malloc, so it must go back through free, not delete.
        std::unique_ptr<utf8proc_uint8_t, FreeWithFree> normalized(utf8proc_NFC(encoded.data()));
        if (!normalized)
            continue;
        map[reinterpret_cast<const char*>(normalized.get())] = KeyMapEntry { level.code, level.shift };
    }
    return map;
}

} // namespace tessil
