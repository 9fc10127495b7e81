// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/DesktopEntry.h"

#include "platform/desktop/XdgDirectories.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace tessil {

namespace {

    std::string_view trimmed(std::string_view text)
    {
        constexpr std::string_view blanks = " \t\r";
        auto first = text.find_first_not_of(blanks);
        if (first == std::string_view::npos)
            return {};
        return text.substr(first, text.find_last_not_of(blanks) - first + 1);
    }

    bool equalsIgnoringCase(std::string_view a, std::string_view b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
    }

    // The locale keys to try, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang. The
    // encoding part is never matched.
    std::vector<std::string> localeKeys(std::string_view locale)
    {
        std::string_view modifier;
        if (auto at = locale.find('@'); at != std::string_view::npos) {
            modifier = locale.substr(at);
            locale = locale.substr(0, at);
        }
        locale = locale.substr(0, locale.find('.'));
        std::string_view lang = locale.substr(0, locale.find('_'));
        if (lang.empty() || locale == "C" || locale == "POSIX")
            return {};
        std::vector<std::string> keys;
        bool hasCountry = lang.size() != locale.size();
        if (hasCountry && !modifier.empty())
            keys.push_back(std::string(locale) + std::string(modifier));
        if (hasCountry)
            keys.emplace_back(locale);
        if (!modifier.empty())
            keys.push_back(std::string(lang) + std::string(modifier));
        keys.emplace_back(lang);
        return keys;
    }

    bool isTrue(std::string_view value)
    {
        return value == "true";
    }

} // namespace

std::string unescapeDesktopValue(std::string_view value)
{
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        switch (value[i + 1]) {
        case 's':
            result += ' ';
            break;
        case 'n':
            result += '\n';
            break;
        case 't':
            result += '\t';
            break;
        case 'r':
            result += '\r';
            break;
        case '\\':
            result += '\\';
            break;
        default:
            result += value[i];
            continue;
        }
        ++i;
    }
    return result;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view locale)
{
    bool inGroup = false;
    bool sawGroup = false;
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            // The first group of a valid file is [Desktop Entry]; a repeated one is ignored.
            if (inGroup && sawGroup)
                inGroup = false;
            sawGroup = sawGroup || inGroup;
            continue;
        }
        auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos)
            continue;
        std::string key(trimmed(line.substr(0, equals)));
        // The first of duplicated keys counts.
        values.emplace(std::move(key), unescapeDesktopValue(trimmed(line.substr(equals + 1))));
    }
    if (!sawGroup)
        return std::nullopt;

    auto value = [&](std::string_view key) -> std::string {
        auto found = values.find(key);
        return found == values.end() ? std::string {} : found->second;
    };
    DesktopEntry entry;
    entry.type = value("Type");
    entry.name = value("Name");
    for (const std::string& key : localeKeys(locale)) {
        if (auto found = values.find("Name[" + key + "]"); found != values.end()) {
            entry.name = found->second;
            break;
        }
    }
    entry.icon = value("Icon");
    entry.startupWMClass = value("StartupWMClass");
    entry.noDisplay = isTrue(value("NoDisplay"));
    entry.hidden = isTrue(value("Hidden"));
    return entry;
}

std::string messagesLocale()
{
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        if (const char* value = std::getenv(variable); value && *value)
            return value;
    }
    return {};
}

std::vector<std::filesystem::path> applicationFolders()
{
    std::vector<std::filesystem::path> folders { std::filesystem::path(xdgDataHome()) / "applications" };
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        auto colon = list.find(':');
        std::string_view folder = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view {} : list.substr(colon + 1);
        // Relative entries are invalid and ignored.
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(std::filesystem::path(folder) / "applications");
    }
    return folders;
}

DesktopEntries::DesktopEntries(std::vector<std::filesystem::path> folders, std::string locale)
    : m_folders(std::move(folders))
    , m_locale(std::move(locale))
{ }

std::vector<DesktopEntries::FolderStamp> DesktopEntries::stamps() const
{
    std::vector<FolderStamp> result;
    auto stamp = [&](const std::filesystem::path& folder) {
        std::error_code error;
        auto modified = std::filesystem::last_write_time(folder, error);
        result.push_back({ folder, error ? std::nullopt : std::optional(modified) });
    };
    for (const auto& folder : m_folders)
        stamp(folder);
    // Folders below are found by the scan; a new one changes its parent's time.
    for (const auto& known : m_stamps) {
        if (std::find(m_folders.begin(), m_folders.end(), known.folder) == m_folders.end())
            stamp(known.folder);
    }
    return result;
}

void DesktopEntries::refreshIfChanged()
{
    if (m_scanned && !m_racy && stamps() == m_stamps)
        return;
    m_scanned = true;
    std::map<std::string, DesktopEntry, std::less<>> found;
    std::vector<std::filesystem::path> subfolders;
    for (const auto& folder : m_folders) {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            folder, std::filesystem::directory_options::follow_directory_symlink, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const auto& item = *it;
            std::error_code ignored;
            if (item.is_directory(ignored)) {
                subfolders.push_back(item.path());
                continue;
            }
            if (item.path().extension() != ".desktop" || !item.is_regular_file(ignored))
                continue;
            std::string id = item.path().lexically_relative(folder).generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (found.contains(id))
                continue;
            std::ifstream file(item.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            auto entry = parseDesktopEntry(text, m_locale);
            // An unreadable or broken file still takes its id, as the file that is first by the order.
            if (!entry) {
                entry.emplace();
                entry->hidden = true;
            }
            entry->id = id;
            entry->path = item.path();
            found.emplace(std::move(id), std::move(*entry));
        }
    }
    m_entries.clear();
    for (auto& [id, entry] : found)
        m_entries.push_back(std::move(entry));
    m_stamps.clear();
    for (const auto& folder : subfolders)
        m_stamps.push_back({ folder, std::nullopt });
    m_stamps = stamps();
    // File times are coarse: a folder changed again within the same tick after this scan would look
    // unchanged, so a folder changed just now is read again on the next call.
    auto recently = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
    m_racy = std::any_of(m_stamps.begin(), m_stamps.end(),
        [&](const FolderStamp& stamp) { return stamp.modified && *stamp.modified >= recently; });
}

std::optional<DesktopEntry> DesktopEntries::byID(std::string_view id)
{
    refreshIfChanged();
    auto found = std::lower_bound(m_entries.begin(), m_entries.end(), id,
        [](const DesktopEntry& entry, std::string_view key) { return entry.id < key; });
    if (found == m_entries.end() || found->id != id || found->hidden)
        return std::nullopt;
    return *found;
}

std::optional<DesktopEntry> DesktopEntries::byWindowClass(std::string_view instance, std::string_view windowClass)
{
    refreshIfChanged();
    auto matches = [&](std::string_view name) {
        return !name.empty() && (equalsIgnoringCase(name, instance) || equalsIgnoringCase(name, windowClass));
    };
    for (const auto& entry : m_entries) {
        if (!entry.hidden && matches(entry.startupWMClass))
            return entry;
    }
    constexpr std::string_view suffix = ".desktop";
    for (const auto& entry : m_entries) {
        std::string_view stem = entry.id;
        stem.remove_suffix(suffix.size());
        if (!entry.hidden && matches(stem))
            return entry;
    }
    return std::nullopt;
}

std::vector<DesktopEntry> DesktopEntries::all()
{
    refreshIfChanged();
    std::vector<DesktopEntry> result;
    std::copy_if(m_entries.begin(), m_entries.end(), std::back_inserter(result),
        [](const DesktopEntry& entry) { return !entry.hidden; });
    return result;
}

} // namespace tessil
