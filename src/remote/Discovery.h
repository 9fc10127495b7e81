// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "remote/Failure.h"

#include "core/Result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessil {

struct AdvertisedHost {
    std::string name;
    std::string address;
    std::uint16_t port = 0;
};

// The computers advertised on the local network, found through the Avahi daemon within `wait`.
[[nodiscard]] Result<std::vector<AdvertisedHost>, Failure> discoverHosts(std::chrono::milliseconds wait);

// The address and port of the computer advertised under that exact name.
[[nodiscard]] Result<AdvertisedHost, Failure> resolveHost(const std::string& name, std::chrono::milliseconds wait);

} // namespace tessil
