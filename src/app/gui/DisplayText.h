// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <string_view>

namespace tessil {

// A name from outside (a phone's deviceName), to be shown as plain text: control characters, line and
// paragraph separators and the bidirectional embeddings, overrides and isolates are dropped, so the name can
// neither break a line nor reorder the text around it; bytes that are not UTF-8 become U+FFFD. Markup and
// ampersands are kept: they are shown as they are, by plain-text labels and by menuLabel.
QString displayName(std::string_view utf8);

// The colour of a window's secondary texts and marks: its text colour, lighter.
QColor secondaryTextColor(const QPalette& palette);

// A text as a menu entry's label: each "&" is doubled, so none becomes a keyboard mnemonic.
QString menuLabel(const QString& text);

} // namespace tessil
