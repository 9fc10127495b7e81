// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/DisplayText.h"

#include <QList>
#include <QStringList>

namespace tessil {

namespace {

    // Takes a whole code point, so the ranges compare directly with Unicode's numbers.
    bool dropped(char32_t c)
    {
        // Tab and newline go with the other controls below 0x20; 0xa0, the no-break space, is just
        // past the range and stays.
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return true;
        switch (c) {
        case 0x061c: // arabic letter mark
        case 0x200e: // left-to-right and right-to-left marks
        case 0x200f:
        case 0x2028: // line and paragraph separators
        case 0x2029:
            return true;
        default:
            // Embeddings and overrides (U+202A–U+202E), isolates (U+2066–U+2069).
            return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
        }
    }

} // namespace

QString displayName(std::string_view utf8)
{
    QString result;
    const QString decoded = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // A character beyond U+FFFF takes two UTF-16 units; as one code point it is tested and
    // appended whole.
    for (char32_t c : decoded.toUcs4()) {
        if (dropped(c))
            continue;
        result += QString::fromUcs4(&c, 1);
    }
    return result;
}

QString menuLabel(const QString& text)
{
    QString escaped = text;
    // "R&D" becomes "R&&D", which a menu shows as "R&D".
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    return escaped;
}

QColor secondaryTextColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    // Only the opacity changes, so the hue follows a light or dark palette.
    color.setAlphaF(0.62f);
    return color;
}

} // namespace tessil
