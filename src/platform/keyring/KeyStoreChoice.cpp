// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/KeyStoreChoice.h"

#include "platform/keyring/FileKeyStore.h"
#include "server/HostState.h"
#ifdef TESSIL_WITH_SECRET_SERVICE
#include "platform/keyring/SecretServiceKeyStore.h"
#endif

#include <algorithm>

namespace tessil {

std::string_view recordedName(KeyStoreKind kind)
{
    return kind == KeyStoreKind::secretService ? "secret-service" : "files";
}

std::optional<KeyStoreKind> recordedKind(std::string_view name)
{
    if (name == "secret-service")
        return KeyStoreKind::secretService;
    if (name == "files")
        return KeyStoreKind::files;
    return std::nullopt;
}

KeyStorePlan planKeyStore(std::optional<KeyStoreKind> recorded, bool secretServiceAnswers)
{
    if (!recorded)
        return { secretServiceAnswers ? KeyStoreKind::secretService : KeyStoreKind::files, std::nullopt };
    if (*recorded == KeyStoreKind::files && secretServiceAnswers)
        return { KeyStoreKind::secretService, KeyStoreKind::files };
    return { *recorded, std::nullopt };
}

bool moveKeys(KeyStore& from, KeyStore& to, std::string_view service, const std::vector<std::string>& accounts)
{
    for (const std::string& account : accounts) {
        auto value = from.get(service, account);
        // A listed phone without a key has nothing to move; it pairs again as it would have.
        if (!value)
            continue;
        if (!to.set(*value, service, account) || to.get(service, account) != value)
            return false;
    }
    (void)from.keepOnly(service, {});
    return true;
}

ChosenKeyStore openKeyStore(Defaults& state, std::string_view service, const std::vector<std::string>& accounts,
    bool mayChange, const std::function<void(const std::string&)>& note)
{
#ifdef TESSIL_WITH_SECRET_SERVICE
    return openKeyStore(
        state, service, accounts, mayChange, note, SecretServiceKeyStore::available(), [](KeyStoreKind kind) {
            if (kind == KeyStoreKind::secretService)
                return std::unique_ptr<KeyStore>(std::make_unique<SecretServiceKeyStore>());
            return std::unique_ptr<KeyStore>(std::make_unique<FileKeyStore>());
        });
#else
    // A build without it can only read files; a recorded Secret Service stays recorded for a build with it.
    (void)service;
    (void)accounts;
    (void)mayChange;
    if (auto value = state.value(hostState::keyStore);
        value && value->is_string() && value->get<std::string>() != "files")
        note("the phones' keys are in the Secret Service, which this build of Tessil cannot reach");
    return { std::make_unique<FileKeyStore>(), KeyStoreKind::files };
#endif
}

ChosenKeyStore openKeyStore(Defaults& state, std::string_view service, const std::vector<std::string>& accounts,
    bool mayChange, const std::function<void(const std::string&)>& note, bool secretServiceAnswers,
    const KeyStoreMaker& make)
{
    std::optional<KeyStoreKind> recorded;
    if (auto value = state.value(hostState::keyStore); value && value->is_string()) {
        recorded = recordedKind(value->get<std::string>());
        if (!recorded)
            note("the key store \"" + value->get<std::string>() + "\" recorded in the state is unknown to this "
                + "version; the phones' keys are looked for in the Secret Service");
    }
    if (!recorded && state.value(hostState::keyStore))
        recorded = KeyStoreKind::secretService;
    if (!recorded && !accounts.empty()) {
        // Phones paired by a release that recorded no store: it used the Secret Service whenever one answered,
        // so unless their keys are in files, that is where they are, running yet or not.
        auto files = make(KeyStoreKind::files);
        const bool inFiles = std::any_of(accounts.begin(), accounts.end(),
            [&](const std::string& account) { return files->get(service, account).has_value(); });
        recorded = inFiles ? KeyStoreKind::files : KeyStoreKind::secretService;
    }
    KeyStorePlan plan = planKeyStore(recorded, secretServiceAnswers);
    if (recorded == KeyStoreKind::secretService && !secretServiceAnswers)
        note("the Secret Service that holds the phones' keys does not answer yet: pairing and reconnecting wait "
             "for it (up to 30 seconds each)");

    if (plan.moveFrom && mayChange) {
        auto from = make(*plan.moveFrom);
        auto to = make(plan.use);
        if (moveKeys(*from, *to, service, accounts)
            && state.setValue(hostState::keyStore, std::string(recordedName(plan.use)))) {
            note("the phones' keys moved from " + from->description() + " to the " + to->description());
            return { std::move(to), plan.use };
        }
        note("the phones' keys could not be moved to the " + to->description() + "; they stay in "
            + from->description());
        return { std::move(from), *plan.moveFrom };
    }
    if (plan.moveFrom)
        plan.use = *plan.moveFrom;
    return { make(plan.use), plan.use };
}

} // namespace tessil
