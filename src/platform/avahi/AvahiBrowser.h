// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

// A service found on the local network through the Avahi daemon.
struct FoundService {
    std::string name; // the advertised (instance) name
    std::string address; // numeric, IPv4 preferred; IPv6 link-local with %interface
    std::uint16_t port = 0;
    bool operator==(const FoundService&) const = default;
};

struct BrowseError {
    enum class Kind {
        unavailable,
        notFound
    } kind = Kind::unavailable; // unavailable: no daemon / bus / client
    std::string text; // one line for a person: why
};

// Both go through the Avahi daemon over the system D-Bus; a daemon or bus that is missing is reported at once,
// as unavailable, never waited for.
//
// Browses for the service type (e.g. "_tessil._tcp") on every interface for `wait`, resolving each service found;
// one entry per (name, address, port), sorted by name. Runs a local Qt event loop (a QCoreApplication must exist).
Result<std::vector<FoundService>, BrowseError> browseServices(std::string_view type, std::chrono::milliseconds wait);

// Resolves the service of that exact name; returns as soon as it is resolved (IPv4 preferred when both come within
// a short moment), or notFound when `wait` passes.
Result<FoundService, BrowseError> resolveService(
    std::string_view type, std::string_view name, std::chrono::milliseconds wait);

} // namespace tessil
