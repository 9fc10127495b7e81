// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyStore.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace tessil {

// Keeps the values for as long as the object lives. It can also behave as a keyring that is slow, that refuses
// writes, or that waits on an unlock prompt nobody answers; calls may come from any thread.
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
    std::optional<std::vector<std::string>> keepOnly(
        std::string_view service, const std::vector<std::string>& keep) override;
    std::string description() const override { return "memory"; }

    // True while no value is stored.
    bool empty();

    // Each call waits this long first.
    std::atomic<int> delayMilliseconds = 0;
    std::atomic<bool> refuseWrites = false;
    // While set, every call waits, as for an unlock prompt.
    std::atomic<bool> stuck = false;
    // Calls that have returned.
    std::atomic<int> answered = 0;

private:
    // Waits as told; the answer counts once the caller has it.
    struct Call {
        explicit Call(MemoryKeyStore& store);
        ~Call() { ++m_store.answered; }
        MemoryKeyStore& m_store;
    };

    std::mutex m_mutex;
    std::map<Item, Bytes> m_items; // guarded by m_mutex
};

} // namespace tessil
