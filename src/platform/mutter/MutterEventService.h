// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "platform/portal/PasteBoard.h"
#include "platform/portal/PasteTyping.h"
#include "platform/xkb/XkbLevels.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace tessil {

class MutterSession;

// Posts input through mutter's own remote desktop session: absolute motion on the session's screen stream, buttons
// by their evdev codes, whole wheel notches, keys by code and keysym. Once mutter has refused the session (or was
// not to be asked), every call goes to the fallback instead, for the rest of the run. Nothing is posted while
// mutter's session does not run.
//
// Mutter types a keysym only through a key of the active layout that gives it, and drops any other (é on a US
// layout, emoji): such characters are pasted, as the portal's path does.
class MutterEventService final : public EventService {
public:
    // pasteBoard: the clipboard the characters outside the layout are pasted through; null for none.
    MutterEventService(std::shared_ptr<MutterSession> session, std::unique_ptr<EventService> fallback,
        std::unique_ptr<PasteBoard> pasteBoard);
    ~MutterEventService() override;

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
    // Whether the fallback serves this run.
    bool fellBack() const;
    bool running() const;
    void sendKeysym(std::uint32_t keysym, bool down);
    void sendKeycode(std::uint32_t code, bool down);
    void pressWithModifiers(ModifierSet modifiers, bool shift, const std::function<void(bool down)>& key);
    const std::unordered_map<char32_t, LevelKey>& layoutKeys();

    std::shared_ptr<MutterSession> m_session;
    std::unique_ptr<EventService> m_fallback;
    std::set<int> m_heldButtons;
    std::optional<std::unordered_map<char32_t, LevelKey>> m_layoutKeys;
    PasteTyping m_paste;
};

} // namespace tessil
