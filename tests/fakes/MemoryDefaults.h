// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Defaults.h"

#include <map>
#include <string>

namespace tessil {

// Keeps the values for as long as the object lives, as a process restart that keeps its files would.
class MemoryDefaults final : public Defaults {
public:
    std::optional<nlohmann::json> value(std::string_view key) const override
    {
        auto found = values.find(std::string(key));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    bool setValue(std::string_view key, nlohmann::json value) override
    {
        values.insert_or_assign(std::string(key), std::move(value));
        return true;
    }
    bool removeValue(std::string_view key) override
    {
        values.erase(std::string(key));
        return true;
    }

    std::map<std::string, nlohmann::json> values;
};

} // namespace tessil
