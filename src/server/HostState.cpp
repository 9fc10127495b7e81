// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/HostState.h"

namespace tessil::hostState {

std::string problemWith(const nlohmann::json& state)
{
    struct Entry {
        std::string_view key;
        nlohmann::json::value_t type;
        const char* described;
    };
    static constexpr Entry entries[] = {
        { hostID, nlohmann::json::value_t::string, "a text" },
        { pairedPhones, nlohmann::json::value_t::object, "an object" },
        { keyStore, nlohmann::json::value_t::string, "a text" },
        { onboarded, nlohmann::json::value_t::boolean, "true or false" },
        { declinedMoveToApplications, nlohmann::json::value_t::boolean, "true or false" },
    };
    for (const auto& entry : entries) {
        auto found = state.find(entry.key);
        if (found != state.end() && found->type() != entry.type)
            return "\"" + std::string(entry.key) + "\" is not " + entry.described;
    }
    return {};
}

} // namespace tessil::hostState
