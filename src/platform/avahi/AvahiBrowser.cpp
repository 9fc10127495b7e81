// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avahi/AvahiBrowser.h"

namespace tessil {

Result<std::vector<FoundService>, BrowseError> browseServices(std::string_view, std::chrono::milliseconds)
{
    return fail(BrowseError { BrowseError::Kind::unavailable, "Browsing for services is not built yet" });
}

Result<FoundService, BrowseError> resolveService(std::string_view, std::string_view, std::chrono::milliseconds)
{
    return fail(BrowseError { BrowseError::Kind::unavailable, "Resolving services is not built yet" });
}

} // namespace tessil
