// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "platform/portal/PasteBoard.h"
#include "platform/portal/PasteTyping.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/xkb/XkbLevels.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

struct org_kde_kwin_fake_input;

namespace tessil {

// The name KWin advertises its fake input under, for the lines that say it is missing.
inline constexpr const char* kwinFakeInputProtocol = "org_kde_kwin_fake_input";

// Why KWin on this connection does not let this program post input through its fake input (not offered to it, or
// too old for keys); empty when it does. KWin offers the protocol only to a program whose installed desktop file
// names it by its full path in Exec and lists the protocol in X-KDE-Wayland-Interfaces.
std::string whyKwinRefusesFakeInput(WaylandConnection& connection);

// Posts input through KWin's own fake input device (KDE Plasma 5.27 and 6), which asks the user nothing: KWin
// grants it to the program its desktop file names. On a connection of its own, opened when it is made (again at
// the next call once KWin was lost), so on the thread that uses it; each operation is flushed before it returns.
//
// KWin never tells a client where the pointer is: the position is the last one posted here, and motion is
// absolute in the desktop's coordinates, kept on an output. Buttons go by their evdev codes, the wheel as the
// scroll amount of a mouse's notches. Keys go by their evdev codes through the seat's keymap, which is the user's
// layout: KWin's device keeps the modifiers' state as a keyboard's would. The characters no key of the layout
// gives are pasted (PasteTyping).
class KwinEventService final : public EventService {
public:
    // pasteBoard: the clipboard the characters outside the layout are pasted through; null for none.
    explicit KwinEventService(std::unique_ptr<PasteBoard> pasteBoard);
    ~KwinEventService() override;

    KwinEventService(const KwinEventService&) = delete;
    KwinEventService& operator=(const KwinEventService&) = delete;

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

private:
    bool connected();
    void disconnect();
    void readLayout();
    void pressCode(xkb_keycode_t code, bool shift, ModifierSet modifiers);
    void sendKey(xkb_keycode_t code, bool down);
    void pressPaste();

    std::unique_ptr<WaylandConnection> m_connection;
    org_kde_kwin_fake_input* m_fakeInput = nullptr;
    std::string m_whyNot;
    // The keys of the seat's layout at their plain and Shift levels, the plain one preferred.
    std::unordered_map<xkb_keysym_t, LevelKey> m_keyBySym;
    std::unordered_map<char32_t, LevelKey> m_keyByScalar;
    std::optional<Point> m_position;
    std::set<std::uint32_t> m_heldButtons;
    PasteTyping m_paste;
};

} // namespace tessil
