// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Defaults.h"

#include <string>

namespace tessil {

// The defaults as one JSON object in a file of this user's alone (folder 0700, file 0600). The file is read
// once, when the object is made; this object is then its only writer. Every change replaces the whole file
// by renaming a complete, synced copy over it, so a crash leaves the old state or the new one. A file that
// is not a JSON object is moved aside to "<path>.bad", with one warning line on standard error, and the
// defaults start empty.
class JsonFileDefaults final : public Defaults {
public:
    // $XDG_CONFIG_HOME/tessil/defaults.json, else ~/.config/tessil/defaults.json.
    static std::string defaultPath();

    explicit JsonFileDefaults(std::string path = defaultPath());

    std::optional<nlohmann::json> value(std::string_view key) const override;
    bool setValue(std::string_view key, nlohmann::json value) override;
    bool removeValue(std::string_view key) override;

    const std::string& path() const { return m_path; }

private:
    bool replace(nlohmann::json values);

    std::string m_path;
    nlohmann::json m_values = nlohmann::json::object();
};

} // namespace tessil
