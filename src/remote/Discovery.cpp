// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/Discovery.h"

#include "core/wire/Message.h"
#ifdef TESSIL_WITH_AVAHI
#include "platform/avahi/AvahiBrowser.h"
#endif

namespace tessil {

#ifdef TESSIL_WITH_AVAHI
namespace {
    // Finds advertised computers by browsing through Avahi, or, in a build without it, fails each
    // call with the same message. Both lookups turn a browse error into a Failure with an exit
    // status and copy the name, address and port of what they found into AdvertisedHost.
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
    // No single name was asked for here; failureOf() uses it only in its notFound text.
    if (!found)
        return fail(failureOf(found.error(), {}));
    // A browse that succeeds but finds nothing gives an empty list, not a failure.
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

#else
namespace {
    const Failure noBrowser { ExitCode::failure, "cannot browse the local network: this build has no DNS-SD browser" };
} // namespace

// Returns at once, without using up the wait.
Result<std::vector<AdvertisedHost>, Failure> discoverHosts(std::chrono::milliseconds)
{
    return fail(noBrowser);
}

Result<AdvertisedHost, Failure> resolveHost(const std::string&, std::chrono::milliseconds)
{
    return fail(noBrowser);
}
#endif

} // namespace tessil
