// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tessil::hostState {

// The keys of what the host records for itself. Each has one JSON type; a state in which one has another
// cannot be read.
inline constexpr std::string_view hostID = "hostID"; // text: the identifier the phones know this computer by
inline constexpr std::string_view pairedPhones = "pairedPhones"; // object: a phone's id to its name
inline constexpr std::string_view keyStore = "keyStore"; // text: where the phones' keys are kept
inline constexpr std::string_view onboarded = "onboarded"; // true once the setup window was finished
inline constexpr std::string_view declinedMoveToApplications = "declinedMoveToApplications"; // true: never ask

// What is wrong with a state's entries, naming the first entry of the wrong type; empty when nothing is. An entry
// of the phone list whose name is no text is not wrong here: that one phone is passed over.
std::string problemWith(const nlohmann::json& state);

} // namespace tessil::hostState
