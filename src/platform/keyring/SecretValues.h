// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Defaults.h"
#include "server/KeyStore.h"

#include <string>

namespace tessil {

// Values that are credentials (the desktop portal's token that restores its consent), kept in the key store
// under one service, one account per key, rather than in a file in the clear. Each call goes to the store.
class SecretValues final : public Defaults {
public:
    static constexpr std::string_view service = "app.tessil.host-secrets";

    explicit SecretValues(KeyStore& keys)
        : m_keys(keys)
    { }

    std::optional<nlohmann::json> value(std::string_view key) const override
    {
        auto bytes = m_keys.get(service, key);
        if (!bytes)
            return std::nullopt;
        auto value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    }
    bool setValue(std::string_view key, nlohmann::json value) override
    {
        std::string text;
        try {
            text = value.dump();
        } catch (const nlohmann::json::exception&) {
            return false;
        }
        return m_keys.set(asBytes(text), service, key);
    }
    bool removeValue(std::string_view key) override
    {
        m_keys.remove(service, key);
        return true;
    }

private:
    KeyStore& m_keys;
};

} // namespace tessil
