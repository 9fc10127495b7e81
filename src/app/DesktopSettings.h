// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Defaults.h"

#include <QUrl>

namespace tessil {

// The settings of the desktop front end, from the defaults file; a missing value takes its default, a mistyped
// or unsafe one too, with one warning line on standard error.
struct DesktopSettings {
    // Encoded in the onboarding window's QR code: https only.
    QUrl productPageURL;
    // The update feed: https, or http to this computer only.
    QUrl updateFeedURL;

    static DesktopSettings read(const Defaults& defaults);
};

} // namespace tessil
