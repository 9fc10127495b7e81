// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "server/ServiceAdvertiser.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

// What `tessil --headless` prints about itself on standard output. Every name in it is made safe for a
// terminal first: phones choose their own names.

constexpr std::string_view serviceType = "_tessil._tcp";

// "Listening on TCP port N": the listener is ready.
std::string listeningLine(std::uint16_t port);
// "Advertised as “NAME” (_tessil._tcp)", or the advertiser's reason why not.
std::string advertisementLine(const ServiceAdvertiser::Status& status);

struct HeadlessStatus {
    // The desktop services this session has, and why these ("X11 (an X11 session)").
    std::string desktopServices;
    std::optional<std::uint16_t> listeningPort; // absent while not listening
    std::optional<std::uint16_t> udpPort; // absent until the datagram receiver has one
    std::optional<std::string> lastError; // why the listener failed
    // Absent until the advertiser has told anything.
    std::optional<ServiceAdvertiser::Status> advertisement;
    std::size_t pairedPhones = 0;
    std::vector<std::string> connectedDevices;
    std::optional<std::string> watchingDevice; // the phone peeking at the screen
    std::string keyStore; // where the phones' keys are kept
    std::string inputRoute; // which way input takes and why, where a desktop has more than one
    // What does not work here, each a sentence saying why; one that is given twice is printed once.
    std::vector<std::string> unavailable;
};

// The answer to a second `tessil` and to `tessil status`: one line per fact, each ending in a newline.
std::string statusText(const HeadlessStatus& status);
// The same facts as one JSON object, for scripts; a missing fact is null. Names are as the phones sent them.
nlohmann::json statusJson(const HeadlessStatus& status);
// Reads what statusJson wrote; what is not there in the expected form is an error naming it.
Result<HeadlessStatus, std::string> statusFromJson(const nlohmann::json& json);

} // namespace tessil
