// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeyboard.h"

#include <array>
#include <memory>
#include <optional>
#include <set>

struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_output_power_v1;

namespace tessil {

// Posts input through a virtual pointer and a virtual keyboard of the compositor's seat (the wlroots
// compositors: sway, Hyprland, Wayfire, river), on a connection of its own opened when it is made (again at the
// next call once the compositor was lost), so on the thread that uses it. The devices live as long as the connection: a
// device destroyed right after its events loses them. Each operation is flushed before it returns.
//
// The compositor never tells a client where the pointer is: the position is the last one posted here, and
// motion is absolute within the layout of the outputs. The keyboard's keymap is the user's layout with spare
// keys bound to whatever else a text needs (SpareKeymap); the modifiers' state is sent with the keys, as a
// virtual keyboard's keys do not change it by themselves.
class WaylandEventService final : public EventService {
public:
    WaylandEventService();
    ~WaylandEventService() override;

    WaylandEventService(const WaylandEventService&) = delete;
    WaylandEventService& operator=(const WaylandEventService&) = delete;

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

    // Turns every output off through the compositor's output power management; the next event posted here turns
    // them on again. Empty when done, else why not.
    std::string turnOutputsOff();

    // The spare keycodes of the uploaded keymap (for tests and diagnostics).
    std::vector<xkb_keycode_t> spareKeycodes() const;
    // The keymap last uploaded, as text; empty before the keyboard exists.
    std::string uploadedKeymap() const;

private:
    bool connected();
    void disconnect();
    bool pointerReady();
    bool keyboardReady();
    void uploadKeymap();
    void pressCode(xkb_keycode_t code, bool shift, ModifierSet modifiers);
    void sendKey(xkb_keycode_t code, bool down);
    void sendButton(std::uint32_t button, bool down);
    void wakeOutputs();
    std::uint32_t now() const;

    std::unique_ptr<WaylandConnection> m_connection;
    std::string m_whyNot;
    zwlr_virtual_pointer_v1* m_pointer = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    XkbContextHandle m_context;
    std::optional<SpareKeymap> m_keymap;
    XkbStateHandle m_state;
    std::string m_uploaded;

    std::vector<zwlr_output_power_v1*> m_poweredOff;
    std::optional<Point> m_position;
    std::set<std::uint32_t> m_heldButtons;
};

} // namespace tessil
