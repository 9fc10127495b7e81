// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "input/EventService.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QUrl;

namespace tessil {

// Where an update feed may be read from, each of its redirects included: https anywhere, plain http only to this
// computer (a feed served for a test or from a local mirror), never to another one, where anyone on the way could
// answer in its place.
bool feedAddressAllowed(const QUrl& url);

// The fixed port of the listener and of the datagram receiver, one number for both, so that a firewall can open
// it: unassigned in the IANA registry. A port that is taken falls back to one the system chooses.
inline constexpr std::uint16_t defaultPort = 47470;

// The user's settings: the keys of settings.json, each with its default in code. A missing value takes the
// default; a value of the wrong type or out of range takes it too, with one warning line.
struct Settings {
    // The name the phones see and that is advertised; absent: this computer's name.
    std::optional<std::string> name;
    std::uint16_t port = defaultPort;
    std::uint16_t udpPort = defaultPort;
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
    // On GNOME and KDE Plasma: control and the screen go through the desktop's own consent dialog, asked at every
    // start, rather than through what the user's approval of the phone already allows.
    bool desktopConsentEveryStart = false;

    bool operator==(const Settings&) const = default;

    // Reads every setting of a settings object; warn gets one line per bad value (without a trailing newline).
    static Settings read(const nlohmann::json& values, const std::function<void(const std::string&)>& warn);
};

// One row per setting: the documentation and the reading come from here.
struct SettingInfo {
    std::string_view key;
    std::string_view meaning;
    std::string_view expected; // what a valid value is
    std::string_view fallback; // the default, as the user reads it
    bool live; // applied while running; else at the next start
};
std::span<const SettingInfo> settingsTable();

// $XDG_CONFIG_HOME/tessil/settings.json, else ~/.config/tessil/settings.json.
std::string settingsPath();

// The settings object of the file at path: empty when there is none; empty too, with one warning line naming the
// file and what is wrong, when it cannot be read or is not a JSON object. The file is never changed.
nlohmann::json readSettingsFile(const std::string& path, const std::function<void(const std::string&)>& warn);

} // namespace tessil
