// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/PairedPhones.h"

#include <QString>

#include <algorithm>

namespace tessil {

namespace {
    const std::string cannotSave = "the list of paired phones cannot be saved";
} // namespace

PairedPhones::PairedPhones(Defaults& defaults, KeyStore& keys)
    : m_defaults(defaults)
    , m_keys(keys)
{ }

std::map<std::string, std::string> PairedPhones::load() const
{
    auto stored = m_defaults.value(defaultsKey);
    if (!stored || !stored->is_object())
        return {};
    std::map<std::string, std::string> phones;
    for (const auto& [id, name] : stored->items()) {
        if (name.is_string())
            phones.emplace(id, name.get<std::string>());
    }
    return phones;
}

std::vector<std::string> PairedPhones::idsIn(const Defaults& defaults)
{
    std::vector<std::string> ids;
    if (auto stored = defaults.value(defaultsKey); stored && stored->is_object()) {
        for (const auto& [id, name] : stored->items())
            ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> PairedPhones::unreadable() const
{
    std::vector<std::string> ids;
    if (auto stored = m_defaults.value(defaultsKey); stored && stored->is_object()) {
        for (const auto& [id, name] : stored->items()) {
            if (!name.is_string())
                ids.push_back(id);
        }
    }
    return ids;
}

std::vector<PairedPhone> PairedPhones::sorted() const
{
    std::vector<PairedPhone> phones;
    for (const auto& [id, name] : load())
        phones.push_back({ id, name });
    // The map gave them in id order, which a stable sort keeps among equal names.
    std::stable_sort(phones.begin(), phones.end(), [](const PairedPhone& left, const PairedPhone& right) {
        return QString::localeAwareCompare(QString::fromStdString(left.name), QString::fromStdString(right.name)) < 0;
    });
    return phones;
}

bool PairedPhones::contains(const std::string& id) const
{
    return load().contains(id);
}

std::optional<SymmetricKey> PairedPhones::readKey(KeyStore& keys, const std::string& id)
{
    auto bytes = keys.get(keyService, id);
    if (!bytes)
        return std::nullopt;
    return SymmetricKey::fromBytes(*bytes);
}

Result<void, std::string> PairedPhones::storeKey(KeyStore& keys, const std::string& id, const SymmetricKey& key)
{
    if (!keys.set(key.bytes(), keyService, id))
        return fail("its key cannot be stored in " + keys.description());
    return {};
}

void PairedPhones::removeKey(KeyStore& keys, const std::string& id)
{
    keys.remove(keyService, id);
}

std::optional<std::vector<std::string>> PairedPhones::reconcile(KeyStore& keys, const std::vector<std::string>& listed)
{
    keys.tidy(keyService);
    auto present = keys.keepOnly(keyService, listed);
    if (!present)
        return std::nullopt;
    std::vector<std::string> missing;
    for (const std::string& id : listed) {
        if (std::find(present->begin(), present->end(), id) == present->end())
            missing.push_back(id);
    }
    return missing;
}

Result<void, std::string> PairedPhones::list(const std::string& id, const std::string& name)
{
    // The stored object, not load's: an entry that cannot be read stays as it is.
    auto phones = m_defaults.value(defaultsKey).value_or(nlohmann::json::object());
    if (!phones.is_object())
        return fail(cannotSave);
    phones[id] = name;
    if (!m_defaults.setValue(defaultsKey, phones))
        return fail(cannotSave);
    return {};
}

Result<bool, std::string> PairedPhones::unlist(const std::string& id)
{
    auto phones = m_defaults.value(defaultsKey).value_or(nlohmann::json::object());
    if (!phones.is_object() || !phones.erase(id))
        return false;
    if (!m_defaults.setValue(defaultsKey, phones))
        return fail(cannotSave);
    return true;
}

std::optional<SymmetricKey> PairedPhones::key(const std::string& id) const
{
    if (!contains(id))
        return std::nullopt;
    return readKey(m_keys, id);
}

Result<void, std::string> PairedPhones::add(const std::string& id, const std::string& name, const SymmetricKey& key)
{
    if (auto stored = storeKey(m_keys, id, key); !stored)
        return stored;
    if (auto listed = list(id, name); !listed) {
        removeKey(m_keys, id);
        return listed;
    }
    return {};
}

Result<bool, std::string> PairedPhones::forget(const std::string& id)
{
    const auto listed = ids();
    if (std::find(listed.begin(), listed.end(), id) == listed.end())
        return false;
    // The key goes first, so that a failure never leaves a key without a phone.
    removeKey(m_keys, id);
    return unlist(id);
}

Result<void, std::string> PairedPhones::forgetAll()
{
    for (const auto& id : ids()) {
        if (auto forgotten = forget(id); !forgotten)
            return fail(forgotten.error());
    }
    // Keys that a pairing cut short left without a listed phone.
    (void)m_keys.keepOnly(keyService, {});
    return {};
}

} // namespace tessil
