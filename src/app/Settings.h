// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"
#include "server/Defaults.h"

#include <functional>
#include <string>
#include <vector>

namespace tessil {

// The user's settings: keys of the defaults file, each with its default in code. A missing value takes the
// default; a value of the wrong type or out of range takes it too, with one warning line.
struct Settings {
    // Whole pixels of phone scrolling per wheel notch.
    int scrollPixelsPerNotch = 15;
    // "control" or "super".
    CommandKey commandModifier = CommandKey::control;
    // MPRIS player names to follow first, in order.
    std::vector<std::string> preferredPlayers;
    // The product's web page (a secure web address), shown as a QR code.
    std::string productPageURL = "https://tessil.app/";
    // Where "Check for Updates…" reads the newest version: https, or http to this computer only.
    std::string updateFeedURL = "https://tessil.app/updates.json";

    // Reads every setting; warn gets one line per bad value (without a trailing newline).
    static Settings read(const Defaults& defaults, const std::function<void(const std::string&)>& warn);
};

} // namespace tessil
