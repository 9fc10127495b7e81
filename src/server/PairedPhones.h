// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "core/crypto/SymmetricKey.h"
#include "server/Defaults.h"
#include "server/HostState.h"
#include "server/KeyStore.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

struct PairedPhone {
    std::string id; // the phone's deviceID
    std::string name; // its deviceName when it was paired

    bool operator==(const PairedPhone&) const = default;
};

// The phones paired with this computer: the defaults entry "pairedPhones", a dictionary from a phone's id to its
// name, and each phone's long-term key in the key store under one service. The running server and the `tessil`
// commands that act while none runs both keep them through this. The calls that touch the key store wait for it;
// the server makes those (the static ones, which touch nothing else) off the main thread.
class PairedPhones {
public:
    static constexpr std::string_view keyService = "app.tessil.mac.phone-keys";
    static constexpr std::string_view defaultsKey = hostState::pairedPhones;

    PairedPhones(Defaults& defaults, KeyStore& keys);

    // Id to name, of the entries whose name is a text.
    std::map<std::string, std::string> load() const;
    // Every id of the list, an entry whose name cannot be read included: a phone that must keep its key.
    std::vector<std::string> ids() const { return idsIn(m_defaults); }
    static std::vector<std::string> idsIn(const Defaults& defaults);
    // The ids of the entries whose name is no text, which load passes over.
    std::vector<std::string> unreadable() const;
    // Sorted by name in the user's locale, then by id.
    std::vector<PairedPhone> sorted() const;
    bool contains(const std::string& id) const;

    // The key store alone, callable from any thread.
    static std::optional<SymmetricKey> readKey(KeyStore& keys, const std::string& id);
    [[nodiscard]] static Result<void, std::string> storeKey(
        KeyStore& keys, const std::string& id, const SymmetricKey& key);
    static void removeKey(KeyStore& keys, const std::string& id);
    // Brings the key store back in line with the list after a process was stopped part-way through pairing or
    // forgetting a phone: removes the store's temporary files and the keys of phones that are not in listed, and
    // gives the listed phones whose key is missing (such a phone is asked to pair again when it connects). Absent,
    // with nothing removed, when the store cannot be read.
    static std::optional<std::vector<std::string>> reconcile(KeyStore& keys, const std::vector<std::string>& listed);

    // The defaults alone: the list.
    [[nodiscard]] Result<void, std::string> list(const std::string& id, const std::string& name);
    // False when no phone has that id.
    [[nodiscard]] Result<bool, std::string> unlist(const std::string& id);

    // The phone's key, when it is listed and its key can be read.
    std::optional<SymmetricKey> key(const std::string& id) const;
    // Lists the phone once its key is stored; neither is left behind without the other when a write fails.
    [[nodiscard]] Result<void, std::string> add(
        const std::string& id, const std::string& name, const SymmetricKey& key);
    // removeKey and unlist in one, for the commands.
    [[nodiscard]] Result<bool, std::string> forget(const std::string& id);
    // Every listed phone, and every other key of the service.
    [[nodiscard]] Result<void, std::string> forgetAll();

private:
    Defaults& m_defaults;
    KeyStore& m_keys; // used by the commands only
};

} // namespace tessil
