// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "core/crypto/SymmetricKey.h"
#include "platform/keyring/FileKeyStore.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessil {

// The datagram counters towards one computer. Counters must grow strictly across runs, or the computer
// takes a datagram of a later run for a replay; so a block of them is written down as used before the first
// one of it goes out, and a crash skips the rest of a block rather than reusing any.
class DatagramCounter {
public:
    static constexpr std::uint64_t blockSize = 1000;

    DatagramCounter(std::string path, std::string hostID);

    // The next counter, or nothing when its block could not be recorded.
    [[nodiscard]] std::optional<std::uint64_t> next();

private:
    std::string m_path;
    std::string m_hostID;
    std::uint64_t m_next = 0;
    std::uint64_t m_limit = 0; // m_next < m_limit: recorded as used
};

// What this program keeps as a phone, in one folder of this user's alone (0700, files 0600, each written
// whole and renamed into place): the device identifier, made once; one long-term key per computer (hostID),
// through the file key store; and the datagram counters.
class RemoteIdentity {
public:
    // $XDG_CONFIG_HOME/tessil-remote, else ~/.config/tessil-remote.
    static std::string defaultFolder();

    explicit RemoteIdentity(std::string folder = defaultFolder());

    const std::string& folder() const { return m_folder; }

    // The device identifier, made and stored on first use: an upper-case UUID.
    [[nodiscard]] Result<std::string, std::string> deviceID();

    std::optional<SymmetricKey> key(const std::string& hostID);
    [[nodiscard]] bool storeKey(const std::string& hostID, const SymmetricKey& key);
    void removeKey(const std::string& hostID);

    DatagramCounter counter(const std::string& hostID) const;

    static constexpr std::string_view keyService = "tessil-remote";

private:
    std::string m_folder;
    FileKeyStore m_keys;
};

} // namespace tessil
