// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/portal/PasteBoard.h"

#include <memory>

namespace tessil {

class WaylandClipboard;

// The paste board of KDE Plasma and the other compositors with data control: a clipboard client of its own, whose
// text stays placed until the compositor hands the selection to another client (the user's copy, or a phone's text
// set through the program's main clipboard, which is a client apart).
class DataControlPasteBoard final : public PasteBoard {
public:
    DataControlPasteBoard();
    ~DataControlPasteBoard() override;

    std::string text() override;
    void place(const std::string& text) override;
    bool holdsPlaced() override;
    bool restore(const std::string& text) override;
    std::string whyUnavailable() const override;

private:
    std::unique_ptr<WaylandClipboard> m_clipboard;
};

} // namespace tessil
