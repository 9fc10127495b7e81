// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyStore.h"

#include <map>
#include <string>
#include <tuple>

namespace tessil {

// Keeps the values for as long as the object lives.
class MemoryKeyStore final : public KeyStore {
public:
    using Item = std::tuple<std::string, std::string, std::string>; // service, account, group ("" for none)

    bool set(ByteView value, std::string_view service, std::string_view account,
        std::optional<std::string_view> group = {}) override;
    std::optional<Bytes> get(
        std::string_view service, std::string_view account, std::optional<std::string_view> group = {}) override;
    void remove(
        std::string_view service, std::string_view account, std::optional<std::string_view> group = {}) override;
    void migrate(std::string_view service, std::string_view toGroup) override;
    std::string description() const override { return "memory"; }

    std::map<Item, Bytes> items;
};

} // namespace tessil
