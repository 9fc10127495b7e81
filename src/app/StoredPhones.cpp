// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StoredPhones.h"

#include <QString>

#include <algorithm>

namespace tessil {

StoredPhones::StoredPhones(std::unique_ptr<Defaults> defaults, std::unique_ptr<KeyStore> keys)
    : m_defaults(std::move(defaults))
    , m_keys(std::move(keys))
{ }

std::map<std::string, std::string> StoredPhones::load() const
{
    auto stored = m_defaults->value(phonesKey);
    if (!stored || !stored->is_object())
        return {};
    std::map<std::string, std::string> phones;
    for (const auto& [id, name] : stored->items()) {
        if (!name.is_string())
            return {};
        phones.emplace(id, name.get<std::string>());
    }
    return phones;
}

std::vector<ControlHandler::Phone> StoredPhones::phones() const
{
    std::vector<ControlHandler::Phone> phones;
    for (const auto& [id, name] : load())
        phones.push_back({ id, name });
    // The map gave them in id order, which a stable sort keeps among equal names.
    std::stable_sort(phones.begin(), phones.end(), [](const auto& left, const auto& right) {
        return QString::localeAwareCompare(QString::fromStdString(left.name), QString::fromStdString(right.name)) < 0;
    });
    return phones;
}

Result<bool, std::string> StoredPhones::forget(const std::string& id)
{
    auto phones = load();
    if (!phones.erase(id))
        return false;
    m_keys->remove(keyService, id);
    if (!m_defaults->setValue(phonesKey, phones))
        return fail(std::string("cannot save the paired phones"));
    return true;
}

Result<void, std::string> StoredPhones::forgetAll()
{
    for (const auto& [id, name] : load()) {
        if (auto forgotten = forget(id); !forgotten)
            return fail(forgotten.error());
    }
    return {};
}

} // namespace tessil
