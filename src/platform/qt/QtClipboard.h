// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Clipboard.h"

namespace tessil {

// The clipboard selection of the display the GUI application runs on (QClipboard::Clipboard), plain text only,
// as UTF-8. Needs a QGuiApplication; under a bare QCoreApplication it holds nothing and says why.
//
// On X11 the text set here is served by this process: it stays on the clipboard while the process runs and
// no other client takes the selection.
class QtClipboard final : public Clipboard {
public:
    QtClipboard();

    void setText(const std::string& text) override;
    // The UTF-8 plain text the clipboard offers; empty when it offers no text (an image only, or nothing).
    std::string text() override;
    std::string whyUnavailable() const override;

private:
    bool m_available = false;
};

} // namespace tessil
