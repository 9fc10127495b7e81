// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/portal/PasteBoard.h"
#include "server/Clipboard.h"

#include <QDBusMessage>

#include <cstdint>
#include <optional>
#include <string>

namespace tessil {

// The clipboard of a GNOME Wayland session. GNOME offers no clipboard protocol to ordinary Wayland clients; Tessil's
// shell extension serves the clipboard's plain text on the shell's own bus connection (to the registered tessil
// only, GnomeShellExtension.h), and that is what this reads and sets. Without the extension it is unavailable: the
// reason says so, and what the desktop portal offers instead (its Clipboard interface, from xdg-desktop-portal 1.18,
// works only within its remote desktop session). Used on one thread; a shell that does not answer within a second reads
// as an empty clipboard.
//
// As the paste board of the input thread, it asks the shell to put a text back only while the clipboard's last
// change is the paste's own: the shell counts the clipboard's changes of owner, and compares and sets in one step.
class GnomeClipboard final : public Clipboard, public PasteBoard {
public:
    GnomeClipboard();

    void setText(const std::string& text) override;
    std::string text() override;
    std::string whyUnavailable() const override;

    void place(const std::string& text) override;
    bool holdsPlaced() override;
    bool restore(const std::string& text) override;

private:
    // Whether the extension answered; when not, m_whyNot says why.
    bool answered(const QDBusMessage& reply);

    std::string m_whyNot;
    std::string m_withoutExtension;
    // The shell's number of the clipboard's change that place made.
    std::optional<std::uint64_t> m_placed;
};

} // namespace tessil
