// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "platform/portal/PasteBoard.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessil {

// Types the characters no key of the layout gives (é on a US layout, emoji) by pasting them, for the event services
// of desktops that take keys only as the active layout has them: a run of them is put on the clipboard and pasted
// with Control-V, and what the clipboard held before comes back once typing has paused, unless something newer has
// taken the clipboard meanwhile (the user copying, a phone setting it). Used on the input thread, whose event loop
// runs its timers.
class ClipboardPaste {
public:
    // canPost: whether events can be posted now (a run held back while they cannot is dropped); pressPaste presses
    // the desktop's paste shortcut (Control-V).
    ClipboardPaste(
        std::unique_ptr<PasteBoard> pasteBoard, std::function<bool()> canPost, std::function<void()> pressPaste);
    ~ClipboardPaste();

    ClipboardPaste(const ClipboardPaste&) = delete;
    ClipboardPaste& operator=(const ClipboardPaste&) = delete;

    // Holds the character back for the next paste when it can go as one (a printable character with no modifier
    // held: a paste holds none); false when it cannot be typed at all.
    bool holdBack(char32_t scalar, ModifierSet modifiers);
    // Pastes the characters held back so far; called before any other event goes, so that text and keys keep
    // their order.
    void pasteHeldBack();
    // Pastes what is held back and puts the user's clipboard back at once.
    void finish();

    // Why such characters cannot be pasted (no clipboard, or it cannot be reached); empty when they can.
    std::string whyUnavailable() const;

private:
    void restoreClipboard();

    std::unique_ptr<PasteBoard> m_pasteBoard;
    std::function<bool()> m_canPost;
    std::function<void()> m_pressPaste;
    std::u32string m_heldBack;
    // What the clipboard held before the pastes since typing paused, while it holds the last paste's text.
    std::optional<std::string> m_usersClipboard;
    QTimer m_pasteSoon;
    QTimer m_restoreLater;
};

} // namespace tessil
