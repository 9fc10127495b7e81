// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Defaults.h"

#include <string>

namespace tessil {

// Values kept as one JSON object in a file of this user's alone (folder 0700, file 0600). The file is read once,
// when the object is made; this object is then its only writer. Every change replaces the whole file by renaming
// a complete, synced copy over it, so a crash leaves the old values or the new ones. A file that cannot be read or
// holds no JSON object is left exactly as it is: its values are missing and every write fails, with one warning
// line on standard error naming it.
class JsonFileDefaults final : public Defaults {
public:
    explicit JsonFileDefaults(std::string path);

    std::optional<nlohmann::json> value(std::string_view key) const override;
    bool setValue(std::string_view key, nlohmann::json value) override;
    bool removeValue(std::string_view key) override;

    const std::string& path() const { return m_path; }
    // Why the file could not be read; empty when it could, or when there is none.
    const std::string& unreadable() const { return m_unreadable; }

private:
    bool replace(nlohmann::json values);

    std::string m_path;
    nlohmann::json m_values = nlohmann::json::object();
    std::string m_unreadable;
};

} // namespace tessil
