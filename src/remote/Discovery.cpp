// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/Discovery.h"

#include "core/Message.h"
#include "platform/avahi/AvahiBrowser.h"

namespace tessil {

namespace {
    Failure failureOf(const BrowseError& error, const std::string& name)
    {
        if (error.kind == BrowseError::Kind::notFound)
            return Failure { ExitCode::hostNotFound, "no computer is advertised as “" + name + "”" };
        return Failure { ExitCode::failure, "cannot browse the local network: " + error.text };
    }
} // namespace

Result<std::vector<AdvertisedHost>, Failure> discoverHosts(std::chrono::milliseconds wait)
{
    auto found = browseServices(tessilServiceType, wait);
    if (!found)
        return fail(failureOf(found.error(), {}));
    std::vector<AdvertisedHost> hosts;
    for (const auto& service : *found)
        hosts.push_back(AdvertisedHost { service.name, service.address, service.port });
    return hosts;
}

Result<AdvertisedHost, Failure> resolveHost(const std::string& name, std::chrono::milliseconds wait)
{
    auto found = resolveService(tessilServiceType, name, wait);
    if (!found)
        return fail(failureOf(found.error(), name));
    return AdvertisedHost { found->name, found->address, found->port };
}

} // namespace tessil
