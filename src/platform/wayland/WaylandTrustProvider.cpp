// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandTrustProvider.h"

#include "platform/wayland/WaylandConnection.h"

namespace tessil {

// Decides whether input can be posted by opening a new connection on each call and looking for the
// two virtual device managers. An empty reason means yes, so trusted() simply tests the text from
// whyUntrusted().
bool WaylandTrustProvider::trusted()
{
    return whyUntrusted().empty();
}

std::string WaylandTrustProvider::whyUntrusted()
{
    auto connection = WaylandConnection::open();
    if (!connection)
        return connection.error();
    const auto& globals = (*connection)->globals();
    std::string missing;
    if (!globals.virtualPointerManager)
        missing = virtualPointerProtocol;
    // The joining word appears only when the pointer protocol is missing too.
    if (!globals.virtualKeyboardManager)
        missing += (missing.empty() ? "" : " and ") + std::string(virtualKeyboardProtocol);
    if (missing.empty())
        return {};
    return "the Wayland compositor does not offer " + missing + ", so input cannot be posted";
}

} // namespace tessil
