// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "platform/portal/PasteBoard.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessil {

// Types the characters that no key of the layout gives, on a desktop that drops them, by pasting: a run of them is
// put on the clipboard and pasted with Control-V, and what the clipboard held before comes back once typing has
// paused, unless something newer has taken the clipboard meanwhile (the user copying, a phone setting it). Used on
// the input thread.
class PasteTyping {
public:
    // Control-V for a desktop that takes keys by keysym, through send(keysym, down): Control itself, whichever key
    // stands for the phone's command.
    static std::function<void()> controlVByKeysym(std::function<void(std::uint32_t keysym, bool down)> send);

    // pasteBoard: the clipboard pasted through, null for none; pressPaste presses Control-V on the desktop;
    // running tells whether events reach the desktop now.
    PasteTyping(
        std::unique_ptr<PasteBoard> pasteBoard, std::function<void()> pressPaste, std::function<bool()> running);
    // Pastes what is held back and puts the user's clipboard back.
    ~PasteTyping();
    PasteTyping(const PasteTyping&) = delete;
    PasteTyping& operator=(const PasteTyping&) = delete;

    // Holds the character back for the next paste; false when it cannot be pasted (no clipboard, a control
    // character, or modifiers held: a shortcut of such a character cannot be made).
    bool holdBack(char32_t scalar, ModifierSet modifiers);
    // Pastes the characters held back so far; called before any other event goes, so that they keep their place.
    void pasteHeldBack();
    // Why such characters cannot be pasted; empty when they can.
    std::string whyUnavailable() const;

private:
    void restoreClipboard();

    std::unique_ptr<PasteBoard> m_pasteBoard;
    std::function<void()> m_pressPaste;
    std::function<bool()> m_running;
    std::u32string m_heldBack;
    // What the clipboard held before the pastes since typing paused, while it holds the last paste's text.
    std::optional<std::string> m_usersClipboard;
    QTimer m_pasteSoon;
    QTimer m_restoreLater;
};

} // namespace tessil
