// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

// The texts this computer sends for the phone to show. Phones of every release show them as they are and may
// compare them (tessil-remote drops its key on the removal), so each stays byte for byte what it is, the name of
// the other platform included.
namespace tessil::phoneText {

// A hello of another protocol version is rejected with this.
inline constexpr std::string_view updateBothDevices = "Update Tessil on both devices";
// The user is being asked about another phone.
inline constexpr std::string_view anotherPhonePairing = "Another phone is pairing with this Mac";
// The user said no or did not answer, the key could not be stored or read, or the source waits its turn.
inline constexpr std::string_view pairingCancelled = "Pairing was cancelled on the Mac";
// The phone was forgotten on this computer while connected.
inline constexpr std::string_view phoneRemoved = "This phone was removed from the Mac. Pair it again to reconnect.";

// Why a peek ended or did not start.
inline constexpr std::string_view peekNoPermission
    = "Allow Tessil under Screen & System Audio Recording in the Mac’s Privacy & Security settings, then quit "
      "and reopen it on the Mac.";
inline constexpr std::string_view peekFailed = "The Mac couldn’t share its screen.";
// The capture ended by itself, or another phone took the peek over.
inline constexpr std::string_view peekStopped = "The Mac stopped sharing its screen.";

} // namespace tessil::phoneText
