// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/control/ControlHandler.h"
#include "core/Result.h"
#include "server/Defaults.h"
#include "server/KeyStore.h"
#include "server/PairedPhones.h"

#include <memory>
#include <string>
#include <vector>

namespace tessil {

// The paired phones as the server stores them, for the `tessil` commands to read and change while no instance
// runs: the stores opened for the purpose, and the phones kept in them.
class StoredPhones {
public:
    static constexpr std::string_view keyService = PairedPhones::keyService;
    static constexpr std::string_view phonesKey = PairedPhones::defaultsKey;

    StoredPhones(std::unique_ptr<Defaults> defaults, std::unique_ptr<KeyStore> keys);

    // Sorted by name in the user's locale, then by id.
    std::vector<ControlHandler::Phone> phones() const;
    // False when no phone has that id. Its key goes first, so a failure never leaves a key without a phone.
    [[nodiscard]] Result<bool, std::string> forget(const std::string& id) { return m_phones.forget(id); }
    [[nodiscard]] Result<void, std::string> forgetAll() { return m_phones.forgetAll(); }

private:
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<KeyStore> m_keys;
    PairedPhones m_phones;
};

} // namespace tessil
