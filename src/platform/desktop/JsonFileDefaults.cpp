// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/JsonFileDefaults.h"

#include "platform/desktop/AtomicFile.h"
#include "platform/desktop/StateFile.h"

#include <cstdio>
#include <utility>

namespace tessil {

JsonFileDefaults::JsonFileDefaults(std::string path)
    : m_path(std::move(path))
{
    auto text = readWholeFile(m_path);
    if (text && !*text)
        return;
    if (text) {
        auto values = parseJsonObject(**text);
        if (values) {
            m_values = std::move(*values);
            return;
        }
        m_unreadable = m_path + " " + values.error();
    } else {
        m_unreadable = text.error();
    }
    // Kept as it is, so that the user can still repair it by hand: nothing is written over it.
    std::fprintf(stderr, "%s: it is left as it is and not written to\n", m_unreadable.c_str());
}

std::optional<nlohmann::json> JsonFileDefaults::value(std::string_view key) const
{
    auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return *found;
}

bool JsonFileDefaults::setValue(std::string_view key, nlohmann::json value)
{
    nlohmann::json values = m_values;
    values[std::string(key)] = std::move(value);
    return replace(std::move(values));
}

bool JsonFileDefaults::removeValue(std::string_view key)
{
    if (!m_values.contains(key))
        return true;
    nlohmann::json values = m_values;
    values.erase(std::string(key));
    return replace(std::move(values));
}

bool JsonFileDefaults::replace(nlohmann::json values)
{
    if (!m_unreadable.empty())
        return false;
    std::string text;
    try {
        text = values.dump(4) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false; // a text that is not UTF-8
    }
    if (!replaceFile(m_path, text))
        return false;
    m_values = std::move(values);
    return true;
}

} // namespace tessil
