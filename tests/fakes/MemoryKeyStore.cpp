// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryKeyStore.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace tessil {

namespace {
    MemoryKeyStore::Item item(std::string_view service, std::string_view account, std::optional<std::string_view> group)
    {
        return { std::string(service), std::string(account), std::string(group.value_or("")) };
    }
} // namespace

MemoryKeyStore::Call::Call(MemoryKeyStore& store)
    : m_store(store)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(store.delayMilliseconds.load()));
    while (store.stuck)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool MemoryKeyStore::set(
    ByteView value, std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    Call call(*this);
    std::lock_guard lock(m_mutex);
    if (refuseWrites)
        return false;
    m_items.insert_or_assign(item(service, account, group), Bytes(value.begin(), value.end()));
    return true;
}

std::optional<Bytes> MemoryKeyStore::get(
    std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    Call call(*this);
    std::lock_guard lock(m_mutex);
    auto found = m_items.find(item(service, account, group));
    return found == m_items.end() ? std::nullopt : std::optional(found->second);
}

void MemoryKeyStore::remove(std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    Call call(*this);
    std::lock_guard lock(m_mutex);
    m_items.erase(item(service, account, group));
}

void MemoryKeyStore::migrate(std::string_view service, std::string_view toGroup)
{
    Call call(*this);
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<Item, Bytes>> copies;
    for (const auto& [key, value] : m_items) {
        if (std::get<0>(key) == service && std::get<2>(key) != toGroup)
            copies.push_back({ { std::get<0>(key), std::get<1>(key), std::string(toGroup) }, value });
    }
    for (auto& [key, value] : copies)
        m_items.try_emplace(std::move(key), std::move(value));
}

bool MemoryKeyStore::empty()
{
    std::lock_guard lock(m_mutex);
    return m_items.empty();
}

std::optional<std::vector<std::string>> MemoryKeyStore::keepOnly(
    std::string_view service, const std::vector<std::string>& keep)
{
    Call call(*this);
    std::lock_guard lock(m_mutex);
    std::vector<std::string> present;
    std::erase_if(m_items, [&](const auto& entry) {
        const auto& [itemService, account, group] = entry.first;
        if (itemService != service || !group.empty())
            return false;
        if (std::find(keep.begin(), keep.end(), account) == keep.end())
            return true;
        present.push_back(account);
        return false;
    });
    return present;
}

} // namespace tessil
