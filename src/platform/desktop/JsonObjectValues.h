// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Defaults.h"

#include <utility>

namespace tessil {

// Defaults kept as one JSON object in memory, each change handed whole to replace, which keeps it somewhere
// durable and says whether it did; the object changes only when it did.
class JsonObjectValues : public Defaults {
public:
    std::optional<nlohmann::json> value(std::string_view key) const final
    {
        auto found = m_values.find(key);
        if (found == m_values.end())
            return std::nullopt;
        return *found;
    }
    bool setValue(std::string_view key, nlohmann::json value) final
    {
        nlohmann::json values = m_values;
        values[std::string(key)] = std::move(value);
        return take(std::move(values));
    }
    bool removeValue(std::string_view key) final
    {
        if (!m_values.contains(key))
            return true;
        nlohmann::json values = m_values;
        values.erase(std::string(key));
        return take(std::move(values));
    }
    // Several keys in one change: all are kept, or none.
    bool setValues(const nlohmann::json& changes)
    {
        nlohmann::json values = m_values;
        for (const auto& [key, value] : changes.items())
            values[key] = value;
        return take(std::move(values));
    }

protected:
    explicit JsonObjectValues(nlohmann::json values = nlohmann::json::object())
        : m_values(std::move(values))
    { }

    // Keeps the whole new object; false when it could not.
    virtual bool replace(const nlohmann::json& values) = 0;

private:
    bool take(nlohmann::json values)
    {
        if (!replace(values))
            return false;
        m_values = std::move(values);
        return true;
    }

    nlohmann::json m_values;
};

} // namespace tessil
