// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/JsonFileDefaults.h"

#include "platform/desktop/AtomicFile.h"
#include "platform/desktop/StateFile.h"

#include <cstdio>
#include <utility>

namespace tessil {

namespace {

    // The file's object, or why it cannot be used (empty when there is no file).
    std::pair<nlohmann::json, std::string> load(const std::string& path)
    {
        auto text = readWholeFile(path);
        if (!text)
            return { nlohmann::json::object(), text.error() };
        if (!*text)
            return { nlohmann::json::object(), {} };
        auto values = parseJsonObject(**text);
        if (!values)
            return { nlohmann::json::object(), path + " " + values.error() };
        return { std::move(*values), {} };
    }

} // namespace

JsonFileDefaults::JsonFileDefaults(std::string path)
    : JsonFileDefaults(path, load(path))
{ }

JsonFileDefaults::JsonFileDefaults(std::string path, std::pair<nlohmann::json, std::string> loaded)
    : JsonObjectValues(std::move(loaded.first))
    , m_path(std::move(path))
    , m_unreadable(std::move(loaded.second))
{
    // Kept as it is, so that the user can still repair it by hand: nothing is written over it.
    if (!m_unreadable.empty())
        std::fprintf(stderr, "%s: it is left as it is and not written to\n", m_unreadable.c_str());
}

bool JsonFileDefaults::replace(const nlohmann::json& values)
{
    if (!m_unreadable.empty())
        return false;
    std::string text;
    try {
        text = values.dump(4) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false; // a text that is not UTF-8
    }
    return replaceFile(m_path, text).has_value();
}

} // namespace tessil
