// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <QImage>

#include <optional>
#include <string>

// The icons of applications, as the desktop files and the icon theme give them, whichever display system the
// application's windows are on.

namespace tessil {

// The image of an icon named by a desktop file: an absolute path, else a name looked up in the icon theme (the
// fallback theme's folders, largest first, without a GUI application).
std::optional<QImage> appIconFromName(const std::string& name);

// An image drawn into 128 × 128 RGBA, scaled smoothly with its aspect kept and centred on a transparent
// ground, as PNG bytes; nothing for a null image.
std::optional<Bytes> appIconPng(const QImage& image);

} // namespace tessil
