// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Defaults.h"
#include "server/KeyStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

enum class KeyStoreKind {
    secretService,
    files,
};

// The names the state records.
std::string_view recordedName(KeyStoreKind kind);
std::optional<KeyStoreKind> recordedKind(std::string_view name);

// Which store to use and whether to move the keys there first, from the store the state records (absent: no
// phone was paired yet) and what the session offers. A recorded store is kept: the Secret Service is waited for
// (or started by the bus) rather than replaced; the keys move only from files to a Secret Service that answers.
struct KeyStorePlan {
    KeyStoreKind use;
    std::optional<KeyStoreKind> moveFrom;

    bool operator==(const KeyStorePlan&) const = default;
};
KeyStorePlan planKeyStore(std::optional<KeyStoreKind> recorded, bool secretServiceAnswers);

// Copies the keys of the accounts from one store to the other, each read back, then removes every key of the
// service from the first. Nothing is removed unless every key was copied; false then.
bool moveKeys(KeyStore& from, KeyStore& to, std::string_view service, const std::vector<std::string>& accounts);

struct ChosenKeyStore {
    std::unique_ptr<KeyStore> store;
    KeyStoreKind kind;
};

// The store of this host, as the state records it (the key hostState::keyStore), with its keys moved into the
// Secret Service where the plan says so and the new store recorded. With mayChange false nothing is moved or
// recorded. note gets one line for what the user should know.
ChosenKeyStore openKeyStore(Defaults& state, std::string_view service, const std::vector<std::string>& accounts,
    bool mayChange, const std::function<void(const std::string&)>& note);

// Makes the store of a kind: the real backends. An override is for tests.
using KeyStoreMaker = std::function<std::unique_ptr<KeyStore>(KeyStoreKind)>;
ChosenKeyStore openKeyStore(Defaults& state, std::string_view service, const std::vector<std::string>& accounts,
    bool mayChange, const std::function<void(const std::string&)>& note, bool secretServiceAnswers,
    const KeyStoreMaker& make);

} // namespace tessil
