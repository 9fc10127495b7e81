// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "platform/desktop/JsonObjectValues.h"

#include <functional>
#include <memory>
#include <string>

namespace tessil {

// What the program records for itself, as one JSON object in a file that only it writes: each change replaces
// the file atomically and keeps the version before it as "<path>.previous". A file that cannot be read, does not
// parse or fails the check is never treated as empty, moved or rewritten: its previous version is used when that
// one is good, else opening fails.
class StateFile final : public JsonObjectValues {
public:
    // Says what is wrong with a parsed state (an entry of the wrong type), or nothing when it is good.
    using Check = std::function<std::string(const nlohmann::json& state)>;

    enum class Origin {
        none, // neither file exists: a first start
        current,
        previous, // the file was unreadable and its previous version was taken
    };

    // $XDG_STATE_HOME/tessil/state.json, else ~/.local/state/tessil/state.json.
    static std::string defaultPath();

    // The error names the file, what is wrong with it and what the user can do.
    static Result<std::unique_ptr<StateFile>, std::string> open(std::string path, Check check = {});
    // Values read from elsewhere, for a command that only reads: every write fails and no file is touched.
    static std::unique_ptr<StateFile> readOnly(std::string path, nlohmann::json values);

    const std::string& path() const { return m_path; }
    Origin origin() const { return m_origin; }
    // Why the current file was passed over for the previous one; empty unless origin is previous.
    const std::string& whyPrevious() const { return m_whyPrevious; }
    // The reason of the last write that failed.
    const std::string& lastError() const { return m_lastError; }

private:
    StateFile(std::string path, nlohmann::json values, Origin origin, std::string whyPrevious);
    bool replace(const nlohmann::json& values) override;

    std::string m_path;
    Origin m_origin;
    std::string m_whyPrevious;
    std::string m_lastError;
    bool m_readOnly = false;
};

// The parsed object of a JSON file that holds one, or why the text is not one (without the file's name).
Result<nlohmann::json, std::string> parseJsonObject(const std::string& text);

} // namespace tessil
