// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StoredPhones.h"

namespace tessil {

StoredPhones::StoredPhones(std::unique_ptr<Defaults> defaults, std::unique_ptr<KeyStore> keys)
    : m_defaults(std::move(defaults))
    , m_keys(std::move(keys))
    , m_phones(*m_defaults, *m_keys)
{ }

std::vector<ControlHandler::Phone> StoredPhones::phones() const
{
    std::vector<ControlHandler::Phone> phones;
    for (auto& phone : m_phones.sorted())
        phones.push_back({ std::move(phone.id), std::move(phone.name) });
    return phones;
}

} // namespace tessil
