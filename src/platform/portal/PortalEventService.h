// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "platform/portal/PasteBoard.h"
#include "platform/portal/PasteTyping.h"
#include "platform/xkb/XkbLevels.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace tessil {

class PortalSession;

// Posts input through the desktop portal's remote desktop session (GNOME, KDE Plasma): absolute motion on the
// session's screen stream when it has one, else motion relative to the position last posted here (the portal
// never tells where the pointer is); buttons by their evdev codes; whole wheel notches; keys by code and keysym.
// Nothing is posted while the session does not run (before the user's consent, or after a refusal).
//
// The portal types only what a key of the active layout types: the desktop drops a character no key of the layout
// gives (é on a US layout, emoji). Such characters are pasted instead: a run of them is put on the clipboard and
// pasted with Control-V, and what the clipboard held before comes back once typing has paused, unless something
// newer has taken the clipboard meanwhile (the user copying, a phone setting it). Without a clipboard they are not
// sent, and the status says so.
class PortalEventService final : public EventService {
public:
    // pasteBoard: the clipboard the characters outside the layout are pasted through; null for none.
    PortalEventService(std::shared_ptr<PortalSession> session, std::unique_ptr<PasteBoard> pasteBoard);
    ~PortalEventService() override;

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
    bool running() const;
    void sendKeysym(std::uint32_t keysym, bool down);
    void sendKeycode(std::uint32_t code, bool down);
    void pressWithModifiers(ModifierSet modifiers, bool shift, const std::function<void(bool down)>& key);
    const std::unordered_map<char32_t, LevelKey>& layoutKeys();

    std::shared_ptr<PortalSession> m_session;
    bool m_discreteWheel;
    std::optional<Point> m_position;
    std::set<int> m_heldButtons;
    std::optional<std::unordered_map<char32_t, LevelKey>> m_layoutKeys;
    PasteTyping m_paste;
};

} // namespace tessil
