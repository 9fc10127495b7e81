// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Clipboard.h"

namespace tessil {

// Keeps the clipboard in memory: text() gives back the last string set, and sets counts the calls,
// equal texts included.
class FakeClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override
    {
        held = text;
        ++sets;
    }
    std::string text() override { return held; }
    std::string whyUnavailable() const override { return {}; }

    std::string held;
    int sets = 0;
};

} // namespace tessil
