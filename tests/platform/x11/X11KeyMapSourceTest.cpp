// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11KeyMapSource.h"

#include "RecordingWindow.h"
#include "ScratchFolder.h"
#include "platform/x11/XcbXkb.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Checks the map that X11KeyMapSource reads from a live X server, which gives for a character
    // the key code that types it and whether Shift is needed. A test first puts the server into a
    // known state, by setxkbmap, a locked group or a rewritten key, and then asks a newly made
    // source for its map. That state lives in the server and outlasts the call that set it, so the
    // layout tests each set their own. The last test takes DISPLAY away and expects an empty map
    // with a reason.
    KeyMap keyMapOfLayout(const std::vector<std::string>& setxkbmap)
    {
        auto arguments = setxkbmap;
        arguments.insert(arguments.begin(), "setxkbmap");
        // A function that returns a value cannot use ASSERT, so a failed setxkbmap is recorded
        // here and the map is read all the same.
        EXPECT_EQ(runProgram(arguments), 0) << "setxkbmap failed";
        return X11KeyMapSource().current();
    }

    TEST(X11KeyMapSourceTest, UsLayout)
    {
        const auto map = keyMapOfLayout({ "-layout", "us" });
        const struct {
            const char* character;
            KeyMapEntry expected;
        } cases[] = {
            { "a", { 38, false } },
            { "A", { 38, true } },
            { "?", { 61, true } },
            { "/", { 61, false } }, // the main key, not the keypad's
            { "!", { 10, true } },
            { "1", { 10, false } },
            { " ", { 65, false } }, // the same with and without Shift
            { "z", { 52, false } },
        };
        for (const auto& tested : cases) {
            SCOPED_TRACE(tested.character);
            ASSERT_TRUE(map.contains(tested.character));
            EXPECT_EQ(map.at(tested.character), tested.expected);
        }
        // No key types é or € on this layout, and the control characters of Return, Tab and Escape
        // are left out of the map.
        for (const char* absent : { "é", "€", "\r", "\t", "\x1b" }) {
            SCOPED_TRACE(absent);
            EXPECT_FALSE(map.contains(absent));
        }
    }

    TEST(X11KeyMapSourceTest, GermanLayoutSwapsZAndYAndLeavesDeadKeysOut)
    {
        const auto map = keyMapOfLayout({ "-layout", "de" });
        EXPECT_EQ(map.at("z"), (KeyMapEntry { 29, false }));
        EXPECT_EQ(map.at("y"), (KeyMapEntry { 52, false }));
        EXPECT_EQ(map.at("ß"), (KeyMapEntry { 20, false }));
        EXPECT_EQ(map.at("?"), (KeyMapEntry { 20, true }));
        // Circumflex, acute and grave are dead keys; @ and € need AltGr.
        for (const char* absent : { "^", "´", "`", "@", "€" }) {
            SCOPED_TRACE(absent);
            EXPECT_FALSE(map.contains(absent));
        }
    }

    TEST(X11KeyMapSourceTest, FollowsTheCurrentGroup)
    {
        keyMapOfLayout({ "-layout", "us,de" });
        RecordingWindow window;
        EXPECT_EQ(X11KeyMapSource().current().at("z"), (KeyMapEntry { 52, false }));
        // Locks group 1, counted from 0, which is "de" in "us,de"; the zero masks leave the
        // modifiers alone.
        auto cookie = xcb_xkb_latch_lock_state_checked(
            window.connection(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, true, 1, 0, false, 0);
        // Waiting for the check means the server has handled the lock before the next source reads
        // the group.
        XcbReply<xcb_generic_error_t> error(xcb_request_check(window.connection(), cookie));
        ASSERT_FALSE(error);
        EXPECT_EQ(X11KeyMapSource().current().at("z"), (KeyMapEntry { 29, false }));
    }

    TEST(X11KeyMapSourceTest, KeysAreCharactersInNormalizationFormC)
    {
        // A key typing U+212B ANGSTROM SIGN is found under U+00C5, its canonical equivalent.
        RecordingWindow window;
        // Looks for a key code with no layouts, so no key in use is overwritten; 0 says that none
        // was found.
        const auto emptyKey = [&] {
            for (auto code = xkb_keymap_min_keycode(window.keymap()); code <= 255; ++code) {
                if (code >= 8 && xkb_keymap_num_layouts_for_key(window.keymap(), code) == 0)
                    return static_cast<xcb_keycode_t>(code);
            }
            return xcb_keycode_t(0);
        }();
        ASSERT_NE(emptyKey, 0);
        // A keysym of 0x1000000 plus the code point stands for that Unicode character. It is set
        // for both levels, plain and shifted, and the entry without Shift is the one expected
        // below.
        const xcb_keysym_t angstrom[] = { 0x100212b, 0x100212b };
        xcb_change_keyboard_mapping(window.connection(), 1, emptyKey, 2, angstrom);
        xcb_flush(window.connection());
        const auto map = X11KeyMapSource().current();
        EXPECT_FALSE(map.contains("\u212b"));
        ASSERT_TRUE(map.contains("\u00c5"));
        EXPECT_EQ(map.at("\u00c5"), (KeyMapEntry { emptyKey, false }));
    }

    TEST(X11KeyMapSourceTest, WithoutADisplayTheMapIsEmptyAndSaysWhy)
    {
        ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
        EXPECT_TRUE(X11KeyMapSource().current().empty());
        // rfind from position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(X11KeyMapSource().whyUnavailable().rfind("no X display", 0), 0u);
    }

} // namespace
} // namespace tessil
