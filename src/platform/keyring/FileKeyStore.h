// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyStore.h"

namespace tessil {

// One file per value, readable by this user only: <root>/<service>/<account>, or
// <root>/<service>/group-<group>/<account> for a group, each name the lower-case hex of the text's UTF-8
// bytes ("-" for the empty text), so no text can name a path outside its folder; a text whose hex would not fit
// in a file name is named "sha256-" and the hex of its SHA-256 digest instead. A value is replaced by renaming a
// complete, synced file over it: a crash leaves the old value or the new one, never a part, and at worst a
// temporary file beside it, which tidy removes.
class FileKeyStore final : public KeyStore {
public:
    // $XDG_DATA_HOME/tessil/keys, else ~/.local/share/tessil/keys.
    static std::string defaultRoot();

    explicit FileKeyStore(std::string root = defaultRoot());

    bool set(ByteView value, std::string_view service, std::string_view account,
        std::optional<std::string_view> group = {}) override;
    std::optional<Bytes> get(
        std::string_view service, std::string_view account, std::optional<std::string_view> group = {}) override;
    void remove(
        std::string_view service, std::string_view account, std::optional<std::string_view> group = {}) override;
    void migrate(std::string_view service, std::string_view toGroup) override;
    std::optional<std::vector<std::string>> keepOnly(
        std::string_view service, const std::vector<std::string>& keep) override;
    void tidy(std::string_view service) override;
    std::string description() const override;

private:
    std::string m_root;
};

} // namespace tessil
