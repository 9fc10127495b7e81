// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keyboard.h"

#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <unordered_map>

namespace tessil {

// Posts input through XTEST on a connection of its own, opened at the first call, so on the thread that
// uses it (the input thread). Each operation is flushed before it returns.
//
// Characters and keysyms that no key of the layout types at its plain or Shift level are typed through
// spare keycodes (keys without keysyms), bound to the keysym for the purpose and left bound: an application
// that reads the keymap again after a binding must not find it already bound to the next character, so the
// least recently used key is rebound last. Bindings left by an instance that did not exit cleanly are
// removed at the start, and all of them at destruction, together with any button still held.
class X11EventService final : public EventService {
public:
    X11EventService();
    ~X11EventService() override;

    X11EventService(const X11EventService&) = delete;
    X11EventService& operator=(const X11EventService&) = delete;

    std::optional<Point> cursorLocation() override;
    std::vector<Rect> activeDisplays() override;
    double doubleClickInterval() override;

    void moveTo(Point at) override;
    void pressButton(MouseButton button, bool down) override;
    void turnWheel(std::int32_t vertical, std::int32_t horizontal) override;

    void pressKey(std::uint32_t code, ModifierSet modifiers) override;
    void pressKeysym(std::uint32_t keysym, ModifierSet modifiers) override;
    void typeScalar(char32_t scalar, ModifierSet modifiers) override;

    std::string whyUnavailable() override;

    // Reads the keymap again before the next key. The service follows the server's keymap and group
    // change notifications by itself; this is for a caller that learnt of a change another way.
    void keymapChanged();

    // The spare keycodes as the service sees them, bound or not (for tests and diagnostics).
    std::vector<xcb_keycode_t> spareKeycodes() const;

private:
    struct SpareKey {
        xcb_keycode_t code = 0;
        xcb_keysym_t keysym = 0; // 0: unbound
        std::uint64_t lastUse = 0;
        std::chrono::steady_clock::time_point lastPress {};
    };

    bool connected();
    void disconnect();
    void selectKeyboardEvents();
    void readPendingEvents();
    bool onlySpareKeysIn(const void* mapNotify) const;
    void refreshKeyboard();
    void reconcileSpareKeys(bool firstTime);
    void recordSpareBindings();
    void unbindAllSpareKeys();
    std::optional<xcb_keycode_t> spareKeyFor(xcb_keysym_t keysym);
    void bindKeycode(xcb_keycode_t code, xcb_keysym_t keysym);

    void pressCode(xcb_keycode_t code, bool shift, ModifierSet modifiers);
    void fakeKey(xcb_keycode_t code, bool down);
    void fakeButton(std::uint8_t button, bool down);
    void flush();

    std::optional<X11Display> m_display;
    std::string m_whyNot;
    std::int32_t m_device = -1;
    std::uint8_t m_xkbEventBase = 0;
    XkbContextHandle m_context;
    XkbKeymapHandle m_keymap;
    xkb_layout_index_t m_group = 0;
    bool m_keymapStale = true;
    bool m_levelsStale = true;
    xcb_atom_t m_bindingsAtom = XCB_ATOM_NONE;

    // Keys of the layout (spare keys excluded), the plain level preferred.
    std::unordered_map<xkb_keysym_t, LevelKey> m_keyBySym;
    std::unordered_map<char32_t, LevelKey> m_keyByScalar;
    std::vector<SpareKey> m_spareKeys;
    std::uint64_t m_useCount = 0;

    std::set<std::uint8_t> m_heldButtons;
};

} // namespace tessil
