// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11EventService.h"

#include "RecordingWindow.h"
#include "platform/x11/XcbXkb.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
#include <random>
#include <thread>

namespace tessil {
namespace {

    // Drives the X11 input service against a live server and checks what a second client's window
    // receives: pointer positions, clicks, wheel notches, text, shortcuts and keysyms. Input
    // leaves on the service's connection and returns as events on the window's, so a test acts,
    // waits until enough is recorded and then compares. Long texts are typed on a separate thread,
    // which lets the window follow keymap changes while keycodes are being rebound. The typing
    // tests repeat under several layouts, and the last tests check that borrowed keycodes are
    // given back.
    std::u32string fromUtf8(std::string_view utf8)
    {
        std::u32string text;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            // The lead byte tells how many bytes the character takes. The input has to be
            // well-formed UTF-8, as the test texts are.
            const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
            // Keeps the lead byte's payload bits, to which each further byte adds six. For € (e2
            // 82 ac) the length is 3 and the mask 0x3f >> 2 = 0x0f, which leaves 2; the next bytes
            // make it 0x82 and then 0x20ac.
            char32_t scalar = length == 1 ? lead : lead & (0x3f >> (length - 1));
            for (int k = 1; k < length; ++k)
                scalar = (scalar << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
            text.push_back(scalar);
            i += length;
        }
        return text;
    }

    // Keycodes that carry no keysym in the keymap.
    std::vector<xkb_keycode_t> emptyKeycodes(xkb_keymap* keymap)
    {
        std::vector<xkb_keycode_t> codes;
        for (auto code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            // A key without symbols has no layouts, so its levels need no look. The codes come out
            // in ascending order, which lets two results be compared directly.
            if (xkb_keymap_num_layouts_for_key(keymap, code) == 0)
                codes.push_back(code);
        }
        return codes;
    }

    // Looks through each group and level, so a keysym that needs Shift or sits in a second layout
    // is found too. When several keys carry it the lowest keycode wins; when none does the result
    // is empty.
    std::optional<xkb_keycode_t> keycodeOf(xkb_keymap* keymap, xkb_keysym_t keysym)
    {
        for (auto code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            for (xkb_layout_index_t group = 0; group < xkb_keymap_num_layouts_for_key(keymap, code); ++group) {
                for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, code, group); ++level) {
                    const xkb_keysym_t* syms = nullptr;
                    const auto count = xkb_keymap_key_get_syms_by_level(keymap, code, group, level, &syms);
                    if (std::find(syms, syms + count, keysym) != syms + count)
                        return code;
                }
            }
        }
        return std::nullopt;
    }

    // The modifiers the core keyboard holds right now.
    std::uint8_t heldModifiers(xcb_connection_t* connection)
    {
        XcbReply<xcb_xkb_get_state_reply_t> state(
            xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        // mods is the effective set, with latched and locked modifiers included. A failed request
        // gives 0xff, so that a comparison with 0 fails instead of passing by accident.
        return state ? state->mods : 0xff;
    }

    // Groups count from 0, so 1 is the second layout of "us,de". The zero modifier arguments leave
    // modifier locks and latches as they are. Checking the request waits for the server, so the
    // group is in force when this returns.
    void lockGroup(xcb_connection_t* connection, std::uint8_t group)
    {
        auto cookie
            = xcb_xkb_latch_lock_state_checked(connection, XCB_XKB_ID_USE_CORE_KBD, 0, 0, true, group, 0, false, 0);
        XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
        ASSERT_FALSE(error) << "cannot lock group " << int(group);
    }

    class X11EventServiceTest : public testing::Test {
    protected:
        // Types on a thread of its own while the window takes its events as they come, as an application
        // does; then compares what arrived with what was sent.
        void typeAndExpect(const std::u32string& sent)
        {
            std::thread typing([&] {
                for (char32_t scalar : sent)
                    service->typeScalar(scalar, {});
            });
            // The result is not looked at: after a timeout the comparison below fails and shows
            // the text that did arrive.
            window.waitUntil([&] { return window.text().size() >= sent.size(); }, std::chrono::seconds(20));
            // Until here the service belongs to the typing thread. Joining also keeps the thread
            // from outliving the text it refers to.
            typing.join();
            EXPECT_EQ(toUtf8(window.text()), toUtf8(sent));
        }

        // Declared first, so the window exists before the service does and is still there when the
        // service is destroyed.
        RecordingWindow window;
        // Held by pointer so that a test can destroy the service early and watch what its
        // destructor sends.
        std::unique_ptr<X11EventService> service = std::make_unique<X11EventService>();
    };

    TEST_F(X11EventServiceTest, IsAvailableOnADisplayWithXTest)
    {
        EXPECT_EQ(service->whyUnavailable(), "");
    }

    // On a screen of 1440 by 900 the last pixel is 1439, 899. 100.4 rounds down to 100 and 200.6
    // up to 201, while 1439.5 rounds to 1440 and is brought back to 1439. The values of a billion
    // check that coordinates far beyond the protocol's 16 bits still end at the right edge instead
    // of wrapping.
    TEST_F(X11EventServiceTest, MovesThePointerToTheRoundedPointAndTheServerClampsItToTheScreen)
    {
        const struct {
            Point to;
            std::pair<int, int> expected;
        } cases[] = {
            { { 100.4, 200.6 }, { 100, 201 } },
            { { 0, 0 }, { 0, 0 } },
            { { 1439.5, 899.4 }, { 1439, 899 } },
            { { 5000, -30 }, { 1439, 0 } },
            { { -1e9, 1e9 }, { 0, 899 } },
        };
        for (const auto& tested : cases) {
            SCOPED_TRACE(testing::Message() << tested.to.x << ", " << tested.to.y);
            service->moveTo(tested.to);
            // Its reply comes after the motion on the service's connection: the other client asks after it.
            EXPECT_EQ(
                service->cursorLocation(), (Point { double(tested.expected.first), double(tested.expected.second) }));
            EXPECT_EQ(pointerPosition(window.connection(), window.root()), tested.expected);
        }
    }

    TEST_F(X11EventServiceTest, TheScreenIsTheOnlyDisplay)
    {
        EXPECT_EQ(service->activeDisplays(), (std::vector<Rect> { { 0, 0, 1440, 900 } }));
    }

    // Each button is released 5 pixels right of and below where it was pressed, so an event sent
    // with an outdated position would show. The first goes down at 10, 20 and up at 15, 25; the
    // next starts at x = 110.
    TEST_F(X11EventServiceTest, ButtonsArePressedWhereThePointerIsSent)
    {
        const struct {
            MouseButton button;
            std::uint8_t expected;
        } cases[] = {
            { MouseButton::left, 1 },
            { MouseButton::right, 3 },
            { MouseButton::middle, 2 },
        };
        std::vector<ReceivedButton> expected;
        std::int16_t x = 10;
        for (const auto& tested : cases) {
            service->moveTo({ double(x), 20 });
            service->pressButton(tested.button, true);
            service->moveTo({ double(x + 5), 25 });
            service->pressButton(tested.button, false);
            expected.push_back({ tested.expected, true, x, 20 });
            expected.push_back({ tested.expected, false, std::int16_t(x + 5), 25 });
            x += 100;
        }
        window.waitUntil([&] { return window.buttons().size() >= expected.size(); });
        EXPECT_EQ(window.buttons(), expected);
    }

    TEST_F(X11EventServiceTest, AButtonStillHeldIsReleasedWhenTheServiceGoes)
    {
        service->moveTo({ 50, 50 });
        service->pressButton(MouseButton::left, true);
        // No release was asked for, so the second event the window records has to come from the
        // service's destructor.
        service.reset();
        ASSERT_TRUE(window.waitUntil([&] { return window.buttons().size() >= 2; }));
        EXPECT_EQ(window.buttons().back(), (ReceivedButton { 1, false, 50, 50 }));
    }

    // A positive vertical turn is up and a positive horizontal one is left. The amount is the
    // number of clicks, so -2 gives 5, 5, and zero on both axes gives nothing. With both axes in
    // one call the vertical clicks come first: 1, -1 gives 4, 7.
    TEST_F(X11EventServiceTest, TheWheelSendsOneButtonClickPerNotch)
    {
        // Up 4, down 5, left 6, right 7.
        const struct {
            std::int32_t vertical, horizontal;
            std::vector<std::uint8_t> clicks;
        } steps[] = {
            { 1, 0, { 4 } },
            { 0, 0, {} },
            { -2, 0, { 5, 5 } },
            { 0, 1, { 6 } },
            { 0, -1, { 7 } },
            { 1, -1, { 4, 7 } },
        };
        std::vector<std::uint8_t> expected;
        for (const auto& step : steps) {
            service->turnWheel(step.vertical, step.horizontal);
            expected.insert(expected.end(), step.clicks.begin(), step.clicks.end());
        }
        std::vector<std::uint8_t> pressed;
        // The steps add up to 7 clicks, so 14 events are awaited.
        window.waitUntil([&] { return window.buttons().size() >= 2 * expected.size(); });
        for (const auto& button : window.buttons()) {
            if (button.press)
                pressed.push_back(button.button);
        }
        EXPECT_EQ(pressed, expected);
        EXPECT_EQ(window.buttons().size(), 2 * expected.size()) << "each click is a press and a release";
    }

    TEST_F(X11EventServiceTest, TheDoubleClickIntervalIsFourHundredMillisecondsWithoutASettingsManager)
    {
        EXPECT_DOUBLE_EQ(service->doubleClickInterval(), 0.4);
    }

    TEST_F(X11EventServiceTest, TheDoubleClickIntervalComesFromTheSettingsManager)
    {
        auto* connection = window.connection();
        const auto manager = xcb_generate_id(connection);
        // This window is not mapped; it serves to own the selection and to carry the settings
        // property.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, manager, window.root(), 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Little-endian, serial 0, one integer setting.
        const std::string name = "Net/DoubleClickTime";
        // Twelve bytes of header hold the byte order with its padding, the serial and the number
        // of settings. The entry then starts with its type, a pad byte and the name's length in 16
        // bits, here 19.
        std::vector<std::uint8_t> property { 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, std::uint8_t(name.size()), 0 };
        property.insert(property.end(), name.begin(), name.end());
        // Names are padded to a multiple of four, so the 19 bytes become 20 after the 16 in front
        // of them.
        property.resize(16 + 20);
        // The setting's own serial, then its value as 32 bits: 250 milliseconds, the 0.25 seconds
        // expected below.
        property.insert(property.end(), { 0, 0, 0, 0, 250, 0, 0, 0 });
        const auto settings = internAtom(connection, "_XSETTINGS_SETTINGS");
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, manager, settings, settings, 8,
            std::uint32_t(property.size()), property.data());
        // The selection is taken after the property is written, so whoever finds the owner also
        // finds its settings.
        xcb_set_selection_owner(connection, manager, internAtom(connection, "_XSETTINGS_S0"), XCB_CURRENT_TIME);
        // A round trip: once the reply is here the server has handled the requests above, and the
        // service sees their effect on its own connection.
        XcbReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

        EXPECT_DOUBLE_EQ(service->doubleClickInterval(), 0.25);
    }

    struct Layout {
        const char* name;
        std::vector<std::string> setxkbmap; // empty: the server's own
        // The group to lock once the layout is set, counted from 0; empty leaves the group alone.
        std::optional<std::uint8_t> lockedGroup;
    };

    class X11TypingTest : public X11EventServiceTest, public testing::WithParamInterface<Layout> {
    protected:
        void SetUp() override
        {
            // The service reads the keymap before the change, as it will when a user switches layouts.
            service->typeScalar(U'x', {});
            ASSERT_TRUE(window.waitUntil([&] { return window.text() == U"x"; }));
            // The x typed above must not count towards the text a test compares.
            window.clear();
            if (!GetParam().setxkbmap.empty()) {
                auto arguments = GetParam().setxkbmap;
                arguments.insert(arguments.begin(), "setxkbmap");
                ASSERT_EQ(runProgram(arguments), 0) << "setxkbmap failed";
            }
            // Comes after setxkbmap, because the second group exists only once two layouts are
            // loaded.
            if (auto group = GetParam().lockedGroup)
                lockGroup(window.connection(), *group);
        }
    };

    TEST_P(X11TypingTest, TextArrivesAsTheCharactersSent)
    {
        // Mixes shifted characters, ones that move or need another level between layouts, such as
        // @ and z, letters of other scripts, and emoji beyond 16 bits. The flag and the toned
        // thumb are two scalars each, and both have to arrive in order.
        const char* texts[] = {
            "Hello, World! 0123456789",
            "@€ a=b; {x} | ~y` \"q\" <z> \\",
            "zy ZY",
            "é É ß ü Ω ж",
            "😀 👍🏽 🇫🇷",
        };
        for (const char* text : texts) {
            SCOPED_TRACE(text);
            window.clear();
            typeAndExpect(fromUtf8(text));
        }
        EXPECT_EQ(heldModifiers(window.connection()), 0) << "no modifier stays down";
    }

    // A random order mixes characters on the layout with ones that need a spare key in ways a
    // fixed text would not. The seed is part of the failure message, so a failing text can be
    // produced again.
    TEST_P(X11TypingTest, ABurstOfFiveHundredCharactersArrivesExactly)
    {
        const std::u32string alphabet = U"abcdefghijklmnopqrstuvwxyzABCXYZ0123456789 .,;:!?@#$%&*()[]{}<>/\\|~^`'\"-_=+"
                                        U"éèàüöäßñçØΩλжя€£¥©®™😀🎉👍🤖";
        const auto seed = std::random_device {}();
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        std::u32string text;
        for (int i = 0; i < 500; ++i)
            text.push_back(alphabet[random() % alphabet.size()]);
        typeAndExpect(text);
    }

    // Empty settings keep the server's own keymap. GermanAsSecondGroup loads "us,de" and locks
    // group 1, so typing has to follow the active group and not the first. GoogleTest requires the
    // names to be unique and free of spaces and punctuation.
    INSTANTIATE_TEST_SUITE_P(Layouts, X11TypingTest,
        testing::Values(Layout { "ServerDefault", {}, {} }, Layout { "Us", { "-layout", "us" }, {} },
            Layout { "German", { "-layout", "de" }, {} },
            Layout { "GermanAsSecondGroup", { "-layout", "us,de" }, std::uint8_t(1) },
            Layout { "FrenchAzertyAsSecondGroup", { "-layout", "us,fr" }, std::uint8_t(1) }),
        [](const testing::TestParamInfo<Layout>& tested) { return tested.param.name; });

    TEST_F(X11EventServiceTest, MoreDistinctCharactersThanSpareKeysStillArriveExactly)
    {
        ASSERT_EQ(service->whyUnavailable(), "");
        const auto spares = service->spareKeycodes().size();
        ASSERT_GT(spares, 0u);
        // With 40 more distinct characters than spare keycodes, some keycodes have to carry a
        // second character. One rebound before the window had read its earlier press would show up
        // as a wrong character.
        std::u32string text;
        // CJK ideographs: none is on any layout.
        for (char32_t scalar = 0x4e00; text.size() < spares + 40; ++scalar)
            text.push_back(scalar);
        typeAndExpect(text);
    }

    TEST_F(X11EventServiceTest, ShortcutsHoldTheirModifiersAroundTheKey)
    {
        // pressKey() takes a keycode, so the key is looked up in the keymap in force instead of
        // being assumed.
        const auto c = keycodeOf(window.keymap(), XKB_KEY_c);
        ASSERT_TRUE(c);
        const struct {
            ModifierSet modifiers;
            std::uint16_t expectedState;
        } cases[] = {
            { { ModifierKey::control }, XCB_MOD_MASK_CONTROL },
            { { ModifierKey::super }, XCB_MOD_MASK_4 },
            { { ModifierKey::control, ModifierKey::shift }, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT },
            { { ModifierKey::alt }, XCB_MOD_MASK_1 },
            { {}, 0 },
        };
        for (const auto& tested : cases) {
            SCOPED_TRACE(testing::Message() << "state " << tested.expectedState);
            window.clear();
            service->pressKey(*c, tested.modifiers);
            ASSERT_TRUE(window.waitUntil([&] {
                return std::any_of(
                    window.keys().begin(), window.keys().end(), [&](const ReceivedKey& key) { return key.code == *c; });
            }));
            // The modifiers' own presses are recorded as well, so the key is picked out by its
            // code and not by its position.
            const auto& key = *std::find_if(window.keys().begin(), window.keys().end(),
                [&](const ReceivedKey& received) { return received.code == *c; });
            // The low eight bits are the modifiers; pointer buttons and the keyboard group sit
            // above them.
            EXPECT_EQ(key.state & 0xff, tested.expectedState);
            EXPECT_EQ(heldModifiers(window.connection()), 0);
        }
    }

    TEST_F(X11EventServiceTest, KeysymsArePressedOnTheirKeyOrOnASpareOne)
    {
        ASSERT_FALSE(keycodeOf(window.keymap(), XKB_KEY_F35)) << "the test needs a keysym no key carries";
        // Return comes again at the end, after F35 has needed a spare key, to show that ordinary
        // keys still work.
        const xkb_keysym_t keysyms[] = { XKB_KEY_Return, XKB_KEY_Left, XKB_KEY_XF86AudioPlay, XKB_KEY_F35,
            XKB_KEY_XF86AudioMute, XKB_KEY_Return };
        for (auto keysym : keysyms)
            service->pressKeysym(keysym, {});
        window.waitUntil([&] { return window.keys().size() >= std::size(keysyms); });
        std::vector<xkb_keysym_t> received;
        for (const auto& key : window.keys())
            received.push_back(key.keysym);
        EXPECT_EQ(received, std::vector<xkb_keysym_t>(std::begin(keysyms), std::end(keysyms)));
    }

    TEST_F(X11EventServiceTest, NoSpareKeycodeStaysBoundOnceTheServiceIsGone)
    {
        const auto emptyBefore = emptyKeycodes(window.keymap());
        typeAndExpect(U"é😀€");
        service->pressKeysym(XKB_KEY_F35, {});
        // Without this check the final comparison would also hold if no keycode had ever been
        // borrowed.
        ASSERT_NE(emptyKeycodes(window.keymap()), emptyBefore) << "the characters were typed on spare keys";

        service.reset();
        // The window reads the keymap again at each change it is told of; a round trip delivers them all.
        XcbReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(window.connection(), xcb_get_input_focus(window.connection()), nullptr));
        // keymap() reads the map again when a change has been reported, so the condition sees the
        // latest state each time.
        window.waitUntil([&] { return emptyKeycodes(window.keymap()) == emptyBefore; }, std::chrono::seconds(2));
        EXPECT_EQ(emptyKeycodes(window.keymap()), emptyBefore);
    }

    TEST_F(X11EventServiceTest, BindingsLeftByAnInstanceThatDidNotExitAreRemovedAtTheStart)
    {
        auto* connection = window.connection();
        const auto emptyBefore = emptyKeycodes(window.keymap());
        ASSERT_GE(emptyBefore.size(), 2u);
        const auto leftOver = static_cast<xcb_keycode_t>(emptyBefore[0]);
        const auto someoneElses = static_cast<xcb_keycode_t>(emptyBefore[1]);
        // Two entries bind the plain and the shifted level alike. A keysym of 0x1000000 plus a
        // code point stands for that Unicode character, here U+2603.
        const xcb_keysym_t snowman[] = { 0x1002603, 0x1002603 };
        const xcb_keysym_t comet[] = { 0x1002604, 0x1002604 };
        xcb_change_keyboard_mapping(connection, 1, leftOver, 2, snowman);
        xcb_change_keyboard_mapping(connection, 1, someoneElses, 2, comet);
        // The note of the earlier instance names both keys, but the second has since been bound to another
        // keysym by someone else, and stays.
        const std::uint32_t noted[] = { leftOver, 0x1002603, someoneElses, 0x1002605 };
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window.root(),
            internAtom(connection, "_TESSIL_SPARE_KEYS"), XCB_ATOM_CARDINAL, 32, 4, noted);
        xcb_flush(connection);

        // The fixture built the service before the note was written, so its constructor cannot
        // have done the clean-up; it has to follow from using the service.
        ASSERT_EQ(service->whyUnavailable(), "");
        XcbReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        window.waitUntil([&] { return !keycodeOf(window.keymap(), 0x1002603); }, std::chrono::seconds(2));
        EXPECT_FALSE(keycodeOf(window.keymap(), 0x1002603));
        EXPECT_EQ(keycodeOf(window.keymap(), 0x1002604), someoneElses);
        // The reclaimed keycode is available for borrowing again, while the one bound by someone
        // else must stay out of the pool.
        const auto spares = service->spareKeycodes();
        EXPECT_NE(std::find(spares.begin(), spares.end(), leftOver), spares.end());
        EXPECT_EQ(std::find(spares.begin(), spares.end(), someoneElses), spares.end());
    }

} // namespace
} // namespace tessil
