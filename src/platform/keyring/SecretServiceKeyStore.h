// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyStore.h"

namespace tessil {

// Items of the user's default Secret Service collection (GNOME Keyring, KWallet, KeePassXC), labelled
// "Tessil phone key", with the attributes service, account and group.
class SecretServiceKeyStore final : public KeyStore {
public:
    // Whether a Secret Service runs on the session bus and answers within a second. Starts nothing: no bus,
    // no service by activation, no unlock prompt.
    static bool available();

    bool set(ByteView value, std::string_view service, std::string_view account,
        std::optional<std::string_view> group = {}) override;
    std::optional<Bytes> get(
        std::string_view service, std::string_view account, std::optional<std::string_view> group = {}) override;
    void remove(
        std::string_view service, std::string_view account, std::optional<std::string_view> group = {}) override;
    void migrate(std::string_view service, std::string_view toGroup) override;
    std::optional<std::vector<std::string>> keepOnly(
        std::string_view service, const std::vector<std::string>& keep) override;
    std::string description() const override;
};

} // namespace tessil
