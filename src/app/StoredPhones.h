// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/ControlHandler.h"
#include "core/Result.h"
#include "server/Defaults.h"
#include "server/KeyStore.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessil {

// The paired phones as the server stores them — the "pairedPhones" entry of the defaults, a dictionary from
// a phone's id to its name, and the phone's key in the key store — for the `tessil` commands to read and
// change while no instance runs.
class StoredPhones {
public:
    static constexpr std::string_view keyService = "app.tessil.mac.phone-keys";
    static constexpr std::string_view phonesKey = "pairedPhones";

    StoredPhones(std::unique_ptr<Defaults> defaults, std::unique_ptr<KeyStore> keys);

    // Sorted by name in the user's locale, then by id.
    std::vector<ControlHandler::Phone> phones() const;
    // False when no phone has that id. Its key goes first, so a failure never leaves a key without a phone.
    [[nodiscard]] Result<bool, std::string> forget(const std::string& id);
    [[nodiscard]] Result<void, std::string> forgetAll();

private:
    // Empty unless the stored entry is a dictionary of texts, as the server reads it.
    std::map<std::string, std::string> load() const;

    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<KeyStore> m_keys;
};

} // namespace tessil
