// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil {

// Keeps small secrets of this user on this machine across restarts, one byte string per (service, account,
// group); an absent or empty group is the same "no group", and items with and without a group never stand
// for one another. No operation reports why it failed: set says whether the value was written, get turns
// every failure into nothing, remove and migrate are silent.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    // Replaces any earlier value of that service, account and group.
    virtual bool set(
        ByteView value, std::string_view service, std::string_view account, std::optional<std::string_view> group = {})
        = 0;
    virtual std::optional<Bytes> get(
        std::string_view service, std::string_view account, std::optional<std::string_view> group = {})
        = 0;
    virtual void remove(std::string_view service, std::string_view account, std::optional<std::string_view> group = {})
        = 0;
    // Copies every item of the service, whatever its group, into toGroup, unless that account already has a
    // value there; the originals stay.
    virtual void migrate(std::string_view service, std::string_view toGroup) = 0;
    // Removes every item of the service without a group, except those of the accounts in keep, and gives the
    // accounts of keep that have one; absent, with nothing removed, when the items cannot be listed. Reads no
    // value, so a locked keyring is not asked to open.
    virtual std::optional<std::vector<std::string>> keepOnly(
        std::string_view service, const std::vector<std::string>& keep)
        = 0;
    // Removes what the service's writes that the end of a process cut short left behind (none of it a value).
    virtual void tidy(std::string_view /*service*/) { }

    // Names where the values are kept, for the program's status.
    virtual std::string description() const = 0;
};

} // namespace tessil
