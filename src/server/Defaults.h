// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tessil {

// The user's persistent settings and small state, one JSON value per key, kept with their JSON types.
// A write is durable when it returns true: the store never holds a half-written state.
class Defaults {
public:
    virtual ~Defaults() = default;

    virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
    virtual bool setValue(std::string_view key, nlohmann::json value) = 0;
    virtual bool removeValue(std::string_view key) = 0;
};

} // namespace tessil
