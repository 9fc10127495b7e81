// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessil {

// The system-wide clipboard, plain text only, used on the main thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Replaces whatever the clipboard holds with the text.
    virtual void setText(const std::string& text) = 0;
    // The text on the clipboard; empty when it holds none.
    virtual std::string text() = 0;
    // Why the clipboard cannot be reached in this build or session; empty when it can.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
