// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessil {

// The clipboard that characters outside the keyboard layout are pasted through, used on the input thread. Its
// contract: restore puts a text back only while the clipboard still holds what place put there last, unchanged;
// once anything else has taken the clipboard (the user copying, a phone setting it, another application), that
// newer text stays.
class PasteBoard {
public:
    virtual ~PasteBoard() = default;

    // The text on the clipboard; empty when it holds none.
    virtual std::string text() = 0;
    // Puts the text to paste on the clipboard.
    virtual void place(const std::string& text) = 0;
    // Whether the clipboard still holds what place put there last.
    virtual bool holdsPlaced() = 0;
    // Puts the text on the clipboard if it still holds what place put there last; false when it did not.
    virtual bool restore(const std::string& text) = 0;
    // Why the clipboard cannot be reached; empty when it can.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
