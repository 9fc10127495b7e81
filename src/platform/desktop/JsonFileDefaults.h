// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/JsonObjectValues.h"

#include <string>

namespace tessil {

// Values kept as one JSON object in a file of this user's alone (folder 0700, file 0600). The file is read once,
// when the object is made; this object is then its only writer. Every change replaces the whole file by renaming
// a complete, synced copy over it, so a crash leaves the old values or the new ones. A file that cannot be read or
// holds no JSON object is left exactly as it is: its values are missing and every write fails, with one warning
// line on standard error naming it.
class JsonFileDefaults final : public JsonObjectValues {
public:
    explicit JsonFileDefaults(std::string path);

    const std::string& path() const { return m_path; }
    // Why the file could not be read; empty when it could, or when there is none.
    const std::string& unreadable() const { return m_unreadable; }

private:
    JsonFileDefaults(std::string path, std::pair<nlohmann::json, std::string> loaded);
    bool replace(const nlohmann::json& values) override;

    std::string m_path;
    std::string m_unreadable;
};

} // namespace tessil
