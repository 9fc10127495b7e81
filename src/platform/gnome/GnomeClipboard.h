// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Clipboard.h"

#include <string>

namespace tessil {

// The clipboard of a GNOME Wayland session. GNOME offers no clipboard protocol to ordinary Wayland clients; the
// desktop portal's Clipboard interface, where the portal has one, works only inside its remote desktop session.
// This one finds out, once, what the session offers and says it: the text is neither read nor set here.
class GnomeClipboard final : public Clipboard {
public:
    GnomeClipboard();

    void setText(const std::string& text) override;
    std::string text() override;
    std::string whyUnavailable() const override;

private:
    std::string m_whyNot;
};

} // namespace tessil
